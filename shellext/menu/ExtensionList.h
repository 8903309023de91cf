// The per-user extension list under the settings key: one key per extension
// the Quorvel submenu answers for.
#pragma once
#include <windows.h>

// Whether the list has a key named after the file's extension (registry
// names ignore case: PHOTO.JPG matches ".jpg"). A key that cannot be opened
// with full access counts as absent. A user whose hive has no list at all
// gets the default one first; a list that exists, even an empty one, stays
// as the user made it.
bool IsListedExtension(const wchar_t* path);
