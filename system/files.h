// Files and folders.
//
// Paths are GBK texts and may use both "/" and "\" as separators; they are
// converted to the file system's encoding here, and names coming back are
// converted to GBK. No service reports an error text: failures show as false,
// the empty block or the end of an enumeration.
#pragma once

#include <memory>

#include "core/text.h"

namespace korvessa {

// The folder of the program file, without a trailing separator, fixed once at
// start by FixRunDirectory (which also makes it the current directory).
Text RunDirectory();
void FixRunDirectory();
// For tests and for callers that know better (the command-line program).
void SetRunDirectory(TextView directory);

// True for an existing file or folder; a wildcard path is true when anything
// matches; the empty path is false.
bool PathExists(TextView path);
// Creates exactly one folder; false when it exists or its parent does not.
bool CreateFolder(TextView path);
// The whole file; the empty block when missing, unreadable or empty.
ByteBlock ReadWholeFile(TextView path);
// Creates or replaces the file with the blocks in order. The new content is
// written beside the target and moved into place, so on failure (false) an
// existing file keeps its old content.
bool WriteWholeFile(TextView path, std::initializer_list<std::string_view> blocks);

// An unfinished enumeration; starts empty and is always empty again when the
// enumeration has run out or EndFileSearch was called.
struct FileSearchState;
using FileSearch = std::unique_ptr<FileSearchState, void (*)(FileSearchState*)>;
FileSearch NoFileSearch();
// With a non-empty pattern ("folder\*.txt"; "*" and "?" match without regard
// to letter case) starts a new enumeration, otherwise continues the open one.
// Returns the next entry that is not a folder (name only, file-system order),
// or the empty text when finished.
Text NextFileName(TextView pattern, FileSearch& search);
void EndFileSearch(FileSearch& search);

}  // namespace korvessa
