// The response side of an HTTP fetch: collecting the final header block and
// turning header block and body into the call's outputs. Pure text work.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"
#include "web/httpfetch.h"

namespace korvessa {

// Receives header lines one at a time as the network library hands them over
// (every response of an exchange, interim ones included) and keeps the block
// of the last final response, each line ending in "\r\n".
class HeaderCollector {
 public:
  void AddLine(std::string_view line);
  void Clear();

  // The block, closed by its empty line, has been received.
  bool Complete() const { return complete_; }
  const std::string& Block() const { return block_; }
  int Status() const { return status_; }

 private:
  std::string block_;
  int status_ = 0;
  bool interim_ = false;
  bool complete_ = false;
  bool awaitingStatus_ = true;
};

// Fills returnedHeaders, statusText, returnedCookies, redirectLocation,
// responseBytes and (when supplied) sendCookies from the final header block
// and the body, and returns the body as GBK text, decoded again when the page
// declares a character set other than gbk or gb2312.
Text FinishResponse(std::string_view headerBlock, const ByteBlock& body, Text* sendCookies,
                    HttpFetchOutputs& outputs);

// The body text: the body up to its first zero byte, or the body decoded in
// the character set a meta element in its first 1024 bytes declares.
Text BodyText(const ByteBlock& body);

}  // namespace korvessa
