#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/bytecompare.h"
#include "core/charstep.h"
#include "core/text.h"

namespace korvessa {

using bytecompare::ClampSize;

int TextListSize(const TextList& list) { return ClampSize(list.size()); }

const Text& TextListItem(const TextList& list, int index) {
  if (index < 1 || static_cast<std::size_t>(index) > list.size()) {
    // Every caller iterates within bounds; anything else is a bug to stop at.
    std::fprintf(stderr, "korvessa: text list index %d out of range 1..%zu\n", index, list.size());
    std::abort();
  }
  return list[static_cast<std::size_t>(index) - 1];
}

void TextListAppend(TextList& list, TextView text) { list.emplace_back(text); }

void TextListClear(TextList& list) {
  // Swap with an empty list so that the storage is released, not just emptied.
  TextList().swap(list);
}

TextList SplitText(TextView text, TextView separator, std::optional<int> maxCount) {
  std::size_t limit = SIZE_MAX;
  if (maxCount) {
    limit = *maxCount < 0 ? 0 : static_cast<std::size_t>(*maxCount);
  }
  TextList items;
  if (text.empty() || limit == 0) {
    return items;
  }
  if (separator.empty()) {
    items.emplace_back(text);
    return items;
  }

  const std::size_t n = separator.size();
  const char first = separator.front();
  std::size_t fieldStart = 0;
  std::size_t pos = 0;
  while (text.size() - pos >= n && !IsDanglingLeadByte(text, pos)) {
    if (text[pos] == first && text.compare(pos, n, separator) == 0) {
      items.emplace_back(text.substr(fieldStart, pos - fieldStart));
      pos += n;
      fieldStart = pos;
      if (items.size() >= limit) {
        // Whatever follows the last allowed item is dropped.
        return items;
      }
      continue;
    }
    pos += TextCharWidth(text[pos]);
    if (pos >= text.size()) {
      break;
    }
  }
  // A trailing separator leaves nothing here, so it adds no empty last item.
  if (fieldStart < text.size()) {
    items.emplace_back(text.substr(fieldStart));
  }
  return items;
}

}  // namespace korvessa
