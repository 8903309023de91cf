// The record walks of the two metafile kinds the system's loader reads:
// every record inside the file and its stated size, the end record last,
// every count, offset and embedded bitmap inside its record, every object
// index inside the header's handle table, and every drawing near enough the
// frame to be drawn (see MetafileSpace). No Windows here.
#pragma once
#include "thumbnail/PictureBytes.h"

namespace quorvel {

// An enhanced metafile (EMR_HEADER first).
bool EnhancedMetafileIsIntact(PictureBytes& emf);

// A placeable Windows metafile: the placeable header, then the metafile.
bool PlaceableMetafileIsIntact(PictureBytes& wmf);

}  // namespace quorvel
