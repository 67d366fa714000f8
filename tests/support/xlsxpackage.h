// Small .xlsx packages built in memory from XML texts, for the tests and the
// fuzzers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool store = false;              // no compression
  const char* password = nullptr;  // encrypted with this password
};

// The bytes of a zip archive holding the entries.
std::string ZipOf(const std::vector<ZipEntry>& entries);

inline constexpr std::string_view kMainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelationshipTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A worksheet part around the rows given.
inline std::string SheetXml(std::string_view rows) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<worksheet xmlns=\"") +
         std::string(kMainNamespace) + "\"><sheetData>" + std::string(rows) +
         "</sheetData></worksheet>";
}

inline std::string SharedStringsXml(std::string_view items) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") +
         std::string(kMainNamespace) + "\">" + std::string(items) + "</sst>";
}

inline std::string StylesXml(std::string_view content) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"") +
         std::string(kMainNamespace) + "\">" + std::string(content) + "</styleSheet>";
}

inline std::string RelationshipsXml(std::string_view relationships) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         std::string(relationships) + "</Relationships>";
}

inline std::string RelationshipXml(std::string_view id, std::string_view type,
                                   std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelationshipTypes) +
         std::string(type) + "\" Target=\"" + std::string(target) + "\"/>";
}

// A workbook part; `sheets` holds the <sheet> elements, `before` goes ahead
// of them (workbookPr, bookViews).
inline std::string WorkbookXml(std::string_view before, std::string_view sheets) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") +
         std::string(kMainNamespace) +
         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
         std::string(before) + "<sheets>" + std::string(sheets) + "</sheets></workbook>";
}

// The parts of a workbook with one worksheet; an empty shared strings or
// styles text leaves that part out.
inline std::vector<ZipEntry> OneSheetParts(const std::string& sheet,
                                           const std::string& sharedStrings = "",
                                           const std::string& styles = "",
                                           const std::string& workbook = "") {
  std::string workbookRelationships = RelationshipXml("rId1", "worksheet", "worksheets/sheet1.xml");
  if (!sharedStrings.empty()) {
    workbookRelationships += RelationshipXml("rId2", "sharedStrings", "sharedStrings.xml");
  }
  if (!styles.empty()) workbookRelationships += RelationshipXml("rId3", "styles", "styles.xml");
  std::vector<ZipEntry> entries = {
      {"_rels/.rels",
       RelationshipsXml(RelationshipXml("rId1", "officeDocument", "xl/workbook.xml"))},
      {"xl/workbook.xml", workbook.empty()
                              ? WorkbookXml("", "<sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/>")
                              : workbook},
      {"xl/_rels/workbook.xml.rels", RelationshipsXml(workbookRelationships)},
      {"xl/worksheets/sheet1.xml", sheet},
  };
  if (!sharedStrings.empty()) entries.push_back({"xl/sharedStrings.xml", sharedStrings});
  if (!styles.empty()) entries.push_back({"xl/styles.xml", styles});
  return entries;
}

// The package the XML fuzzer reads: the input is cut at the bytes
// "\xFF\xFE\xFD" (never valid in a UTF-8 part) into the worksheet, the shared
// strings, the styles and the workbook part, packed uncompressed. A missing
// workbook part is the usual one with a single sheet, an empty shared strings
// or styles part is left out.
inline std::string PackXmlParts(std::string_view input) {
  std::vector<std::string> parts;
  constexpr std::string_view kCut = "\xFF\xFE\xFD";
  while (parts.size() < 3) {
    const std::size_t cut = input.find(kCut);
    if (cut == std::string_view::npos) break;
    parts.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + kCut.size());
  }
  parts.emplace_back(input);
  parts.resize(4);
  std::vector<ZipEntry> entries = OneSheetParts(parts[0], parts[1], parts[2], parts[3]);
  for (ZipEntry& entry : entries) entry.store = true;
  return ZipOf(entries);
}

}  // namespace korvessa::testing
