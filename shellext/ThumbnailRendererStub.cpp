// TEMPORARY: stands in for the thumbnail renderer until it lands; draws
// nothing, so every picture shows as unsupported.
#include "ThumbnailRenderer.h"

BOOL RenderThumbnail(CThumbnailTarget& target) { return target.m_bitmap != nullptr; }
