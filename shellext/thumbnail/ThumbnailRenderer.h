// Turns a picture file into the bitmap that becomes the picture item's face.
#pragma once
#include <windows.h>

// The two fields of a handler object that the renderer works on.
struct CThumbnailTarget {
  HBITMAP m_bitmap = nullptr;      // owned by the object once stored
  WCHAR m_path[MAX_PATH] = L"";    // the selected file
  const char* m_source = nullptr;  // the picture source that drew m_bitmap ("jpeg", "png", ...)
};

// TRUE when the target already held a bitmap or a new one was drawn into it;
// FALSE when the picture cannot be loaded or memory runs out (nothing
// created, nothing stored); no exception leaves it. Copies the settings as
// they are stored at that moment under their mutex, and loads and draws
// holding no lock.
BOOL RenderThumbnail(CThumbnailTarget& target);
