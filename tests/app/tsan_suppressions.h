// Qt is not built with ThreadSanitizer. Its own worker threads (the image
// conversions of the raster backing store run in a thread pool, the file
// dialog watches folders through GLib) hand memory to each other through
// synchronisation that ThreadSanitizer cannot see, so allocations, frees and
// copies made inside those libraries are not checked. Our code on both sides
// of the window thread stays checked. Include this in exactly one file of an
// executable; ThreadSanitizer asks for the function at start.
#pragma once

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n";
}
