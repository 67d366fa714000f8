// The user's own folders, as the desktop names them, and whether a folder can
// be written. Paths in and out are GBK texts without a trailing separator.
#pragma once

#include "core/text.h"

namespace korvessa {

// $HOME, or the user's entry in the password database when HOME is unset or
// empty; the empty text when neither gives one.
Text HomeFolder();

// The documents folder of the desktop's user folders: XDG_DOCUMENTS_DIR as
// user-dirs.dirs in the configuration folder ($XDG_CONFIG_HOME, else
// ~/.config) names it, else the environment variable of that name, as
// xdg-user-dir reads them. The empty text when neither names a folder that
// exists.
Text DocumentsFolder();

// Whether this user (effective ids) may create entries in the folder. The
// empty text is the root folder, as the empty run directory is.
bool FolderWritable(TextView folder);

}  // namespace korvessa
