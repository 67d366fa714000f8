/*
 * Builds the VBA project storage of the template workbook, made entirely of nodes for the compound
 * file writer. The dir stream of records and each module's attribute header plus code go through
 * the chunked compressor. The plain-text PROJECT stream carries hex-encoded CMG, DPB and GC blocks
 * from the rolling XOR in EncryptProjectData, and PROJECTwm maps module names. Fixed seeds and
 * cookie values make equal project content give equal bytes.
 */
#include "vbaproject.h"

#include <algorithm>
#include <stdexcept>

namespace xlsgen {

namespace {

// Uncompressed bytes per chunk; the raw fallback and the container loop both depend on this size.
constexpr std::size_t kChunk = 4096;

// One compressed chunk for up to 4096 bytes starting at `begin`.
Bytes CompressChunk(std::string_view data, std::size_t begin, std::size_t end) {
  // Greedy matching. For each position it tries every earlier position in the chunk and emits a
  // 2-byte copy token for a match of at least 3 bytes, or otherwise the literal byte. Each flag
  // byte covers up to eight tokens, and bit n is set when token n is a copy.
  ByteWriter body;
  std::size_t pos = begin;
  while (pos < end) {
    std::size_t flagAt = body.Size();
    // Placeholder for the flag byte, which is patched once its tokens are known.
    body.U8(0);
    unsigned flags = 0;
    for (int bit = 0; bit < 8 && pos < end; ++bit) {
      std::size_t offsetLimit = pos - begin;
      unsigned bitCount = 4;
      while ((std::size_t{1} << bitCount) < offsetLimit) ++bitCount;
      std::size_t maxLength = (0xFFFFu >> bitCount) + 3;
      std::size_t bestLength = 0, bestOffset = 0;
      // Scans backwards from pos-1. The strict > keeps the nearest candidate among equally long
      // matches, and a match may run past pos into bytes it is copying.
      for (std::size_t candidate = pos; candidate-- > begin;) {
        std::size_t length = 0;
        while (length < maxLength && pos + length < end &&
               data[candidate + length] == data[pos + length]) {
          ++length;
        }
        if (length > bestLength) {
          bestLength = length;
          bestOffset = pos - candidate;
        }
      }
      if (bestLength >= 3) {
        unsigned token =
            static_cast<unsigned>(((bestOffset - 1) << (16 - bitCount)) | (bestLength - 3));
        body.U16(token);
        flags |= 1u << bit;
        pos += bestLength;
      } else {
        body.U8(static_cast<unsigned char>(data[pos]));
        ++pos;
      }
    }
    body.PatchU8(flagAt, flags);
  }
  ByteWriter chunk;
  if (body.Size() > kChunk) {
    // Incompressible: only a full chunk may be stored raw.
    if (end - begin != kChunk) throw std::runtime_error("incompressible short chunk");
    // Raw chunk: the compressed flag is clear, the signature bits are set, and the size field is
    // 4095.
    chunk.U16(0x3000 | (kChunk - 1));
    chunk.Raw(data.substr(begin, kChunk));
    return chunk.Take();
  }
  // Compressed flag, signature, and the chunk size including its 2-byte header minus 3. A 100-byte
  // body gives 0xB000 | 99.
  chunk.U16(0x8000 | 0x3000 | static_cast<unsigned>(body.Size() + 2 - 3));
  chunk.Raw(body.Data());
  return chunk.Take();
}

// Record layout: a 2-byte id, a 4-byte length, then the data.
void Record(ByteWriter& w, unsigned id, std::string_view data) {
  w.U16(id);
  w.U32(static_cast<std::uint32_t>(data.size()));
  w.Raw(data);
}

Bytes U32Bytes(std::uint32_t v) {
  ByteWriter w;
  w.U32(v);
  return w.Take();
}

Bytes U16Bytes(unsigned v) {
  ByteWriter w;
  w.U16(v);
  return w.Take();
}

// Widens each byte into one little-endian code unit, so only ASCII text converts correctly.
Bytes AsciiUtf16(std::string_view ascii) {
  ByteWriter w;
  for (char c : ascii) w.U16(static_cast<unsigned char>(c));
  return w.Take();
}

Bytes DirStream(const VbaProjectContent& project) {
  ByteWriter w;
  Record(w, 0x0001, U32Bytes(1));       // SYSKIND: 32-bit Windows
  Record(w, 0x0002, U32Bytes(0x0409));  // LCID
  Record(w, 0x0014, U32Bytes(0x0409));  // LCIDINVOKE
  Record(w, 0x0003, U16Bytes(project.codePage));
  Record(w, 0x0004, project.name);
  Record(w, 0x0005, "");  // DOCSTRING
  Record(w, 0x0040, "");
  Record(w, 0x0006, "");  // HELPFILEPATH
  Record(w, 0x003D, "");
  Record(w, 0x0007, U32Bytes(0));  // HELPCONTEXT
  Record(w, 0x0008, U32Bytes(0));  // LIBFLAGS
  // Written by hand because the stated size 4 is followed by six bytes, a 4-byte major and a
  // 2-byte minor version, which Record cannot express.
  w.U16(0x0009);                   // VERSION
  w.U32(4);
  w.U32(1);
  w.U16(0);
  Record(w, 0x000C, "");  // CONSTANTS
  Record(w, 0x003C, "");
  for (const VbaReference& ref : project.references) {
    Record(w, 0x0016, ref.name);
    Record(w, 0x003E, AsciiUtf16(ref.name));
    // Registered reference: the libid length and its bytes, followed by two reserved zero fields.
    ByteWriter registered;
    registered.U32(static_cast<std::uint32_t>(ref.libid.size()));
    registered.Raw(ref.libid);
    registered.U32(0);
    registered.U16(0);
    Record(w, 0x000D, registered.Data());
  }
  Record(w, 0x000F, U16Bytes(static_cast<unsigned>(project.modules.size())));
  Record(w, 0x0013, U16Bytes(0xFFFF));  // PROJECTCOOKIE
  for (const VbaModule& m : project.modules) {
    Record(w, 0x0019, m.name);
    Record(w, 0x0047, AsciiUtf16(m.name));
    Record(w, 0x001A, m.name);
    Record(w, 0x0032, AsciiUtf16(m.name));
    Record(w, 0x001C, "");
    Record(w, 0x0048, "");
    // Offset 0 suits ModuleSource, which fills the whole module stream with source and no cached
    // code.
    Record(w, 0x0031, U32Bytes(0));  // source starts the stream
    Record(w, 0x001E, U32Bytes(0));
    Record(w, 0x002C, U16Bytes(0xFFFF));
    Record(w, 0x0022, "");  // document module
    Record(w, 0x002B, "");  // module terminator
  }
  Record(w, 0x0010, "");  // dir terminator
  return w.Take();
}

std::string Hex(std::string_view bytes) {
  // Two uppercase hex digits per byte: byte 0x4A becomes "4A".
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Bytes ProjectStream(const VbaProjectContent& project) {
  std::string s;
  s += "ID=\"" + project.projectId + "\"\r\n";
  for (const VbaModule& m : project.modules) s += "Document=" + m.name + "/&H00000000\r\n";
  s += "Name=\"" + project.name + "\"\r\n";
  s += "HelpContextID=\"0\"\r\n";
  s += "VersionCompatible32=\"393222000\"\r\n";
  // Not protected, no password, visible; fixed seeds keep the bytes stable.
  s += "CMG=\"" + Hex(EncryptProjectData(project.projectId, std::string(4, '\0'), 0x41)) + "\"\r\n";
  s += "DPB=\"" + Hex(EncryptProjectData(project.projectId, std::string(1, '\0'), 0x43)) + "\"\r\n";
  s +=
      "GC=\"" + Hex(EncryptProjectData(project.projectId, std::string(1, '\xFF'), 0x45)) + "\"\r\n";
  s += "\r\n[Host Extender Info]\r\n";
  // Fixed host-extender line; the value is written unchanged into every project.
  s += "&H00000001={3832D640-CF90-11CF-8E43-00A0C911005A};VBE;&H00000000\r\n";
  s += "\r\n[Workspace]\r\n";
  // One workspace line per module, in the same order as the Document lines above.
  for (const VbaModule& m : project.modules) s += m.name + "=0, 0, 0, 0, C\r\n";
  return s;
}

Bytes ProjectWmStream(const VbaProjectContent& project) {
  ByteWriter w;
  for (const VbaModule& m : project.modules) {
    // Each module name appears once as bytes ending in NUL and once as UTF-16 ending in a zero
    // unit; a further zero unit closes the list.
    w.Raw(m.name);
    w.U8(0);
    w.Raw(AsciiUtf16(m.name));
    w.U16(0);
  }
  w.U16(0);
  return w.Take();
}

// Widens byte by byte, as AsciiUtf16 does, so the module stream names match the names written in
// dir and PROJECTwm.
std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

Bytes CompressContainer(std::string_view data) {
  // The container's signature byte comes before the 4096-byte chunks, so empty data gives just
  // this one byte.
  Bytes out(1, '\x01');
  for (std::size_t begin = 0; begin < data.size(); begin += kChunk) {
    // The last chunk may be short and must then compress, or CompressChunk throws.
    out += CompressChunk(data, begin, std::min(data.size(), begin + kChunk));
  }
  return out;
}

Bytes EncryptProjectData(std::string_view projectId, std::string_view data, unsigned char seed) {
  unsigned char projKey = 0;
  // Project key: the sum of the ID bytes modulo 256.
  for (unsigned char c : projectId) projKey = static_cast<unsigned char>(projKey + c);
  const unsigned char version = 2;
  ByteWriter out;
  unsigned char versionEnc = seed ^ version;
  unsigned char projKeyEnc = seed ^ projKey;
  out.U8(seed);
  out.U8(versionEnc);
  out.U8(projKeyEnc);
  unsigned char unencrypted1 = projKey, encrypted1 = projKeyEnc, encrypted2 = versionEnc;
  auto put = [&](unsigned char byte) {
    // Each output byte is the input XOR (the encrypted byte from two steps earlier + the previous
    // plain byte). The state starts at projKey, projKeyEnc and versionEnc, so the header seeds the
    // chain.
    unsigned char enc = static_cast<unsigned char>(byte ^ ((encrypted2 + unencrypted1) & 0xFF));
    out.U8(enc);
    encrypted2 = encrypted1;
    encrypted1 = enc;
    unencrypted1 = byte;
  };
  // Bits 1–2 of the seed: seed 0x43 gives (0x43 & 6) >> 1 = 1 filler byte, and seed 0x45 gives 2.
  unsigned ignoredLength = (seed & 6u) >> 1;
  for (unsigned i = 0; i < ignoredLength; ++i) put(0x07);
  auto length = static_cast<std::uint32_t>(data.size());
  // The data length as four little-endian bytes, encrypted in the same chain as the data.
  for (int i = 0; i < 4; ++i) put(static_cast<unsigned char>(length >> (8 * i)));
  for (unsigned char b : data) put(b);
  return out.Take();
}

Bytes ModuleSource(const VbaModule& module) {
  std::string s;
  s += "Attribute VB_Name = \"" + module.name + "\"\r\n";
  s += "Attribute VB_Base = \"" + module.base + "\"\r\n";
  s += "Attribute VB_GlobalNameSpace = False\r\n";
  s += "Attribute VB_Creatable = False\r\n";
  s += "Attribute VB_PredeclaredId = True\r\n";
  s += "Attribute VB_Exposed = True\r\n";
  s += "Attribute VB_TemplateDerived = False\r\n";
  s += "Attribute VB_Customizable = True\r\n";
  for (const std::string& line : module.extraAttributes) s += line + "\r\n";
  // The code is appended unchanged, so it must bring its own CRLF line endings.
  return s + module.code;
}

CfbNode BuildVbaStorage(const VbaProjectContent& project) {
  std::vector<CfbNode> vba;
  // Version 0xFFFF marks the cache as absent: the host compiles from source.
  const unsigned char versionIndependent[] = {0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00};
  vba.push_back(
      CfbStream(u"_VBA_PROJECT", Bytes(reinterpret_cast<const char*>(versionIndependent), 7)));
  // dir and each module stream are compressed containers. PROJECT and PROJECTwm, added below, stay
  // uncompressed.
  vba.push_back(CfbStream(u"dir", CompressContainer(DirStream(project))));
  for (const VbaModule& m : project.modules) {
    vba.push_back(CfbStream(Wide(m.name), CompressContainer(ModuleSource(m))));
  }
  std::vector<CfbNode> storage;
  storage.push_back(CfbStorage(u"VBA", std::move(vba)));
  storage.push_back(CfbStream(u"PROJECT", ProjectStream(project)));
  storage.push_back(CfbStream(u"PROJECTwm", ProjectWmStream(project)));
  return CfbStorage(u"_VBA_PROJECT_CUR", std::move(storage));
}

}  // namespace xlsgen
