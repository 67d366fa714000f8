// Turns a table of program texts written in UTF-8 into a C++ header of GBK
// byte strings, so that sources stay readable while the program works on GBK.
//
//   gbktexts INPUT.tsv OUTPUT.h NAMESPACE
//
// Each line of the table is NAME<TAB>TEXT. Empty lines and lines starting with
// '#' are skipped. In TEXT, \t \r \n and \\ stand for tab, CR, LF and backslash.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ToGbk(const std::string& utf8, std::string& gbk) {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = utf8;
  gbk.assign(in.size() * 2 + 4, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = gbk.data();
  size_t outLeft = gbk.size();
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  gbk.resize(gbk.size() - outLeft);
  return true;
}

std::string Literal(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: gbktexts INPUT.tsv OUTPUT.h NAMESPACE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "gbktexts: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream body;
  body << "// Generated from " << argv[1] << " by gbktexts. Do not edit.\n"
       << "#pragma once\n#include <string_view>\n\nnamespace " << argv[3] << " {\n\n";
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      std::cerr << argv[1] << ":" << lineNo << ": expected NAME<TAB>TEXT\n";
      return 1;
    }
    std::string name = line.substr(0, tab);
    std::string text = Unescape(line.substr(tab + 1));
    std::string gbk;
    if (!ToGbk(text, gbk)) {
      std::cerr << argv[1] << ":" << lineNo << ": text not representable in GBK\n";
      return 1;
    }
    // A comment ending in a backslash would swallow the declaration below it.
    std::string shown = line.substr(tab + 1);
    if (!shown.empty() && shown.back() == '\\') shown += " (backslash)";
    body << "// " << shown << "\n"
         << "inline constexpr std::string_view " << name << "{" << Literal(gbk) << ", "
         << gbk.size() << "};\n";
  }
  body << "\n}  // namespace " << argv[3] << "\n";
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << body.str();
  return out ? 0 : 1;
}
