// The JPEG decoder's scaled decode: libjpeg-turbo can hand out the picture at 1/8,
// 1/4, 1/2 or full size straight from the DCT, which is far cheaper than decoding
// in full and reducing afterwards. No Windows here: unit-tested on the host.
#pragma once

// The denominator (8, 4, 2 or 1) of the smallest scale whose output is still at
// least the wanted size in both directions, so the reduction that follows never
// has to enlarge. Sizes are in the picture's stored orientation; the output of
// scale 1/d is ceil(size / d), as the decoder computes it. A wanted size larger
// than the picture (enlargement) or a size of 0 or less answers 1.
int ChooseDctScaleDenom(int width, int height, int wantedWidth, int wantedHeight);

// The decoder's output size for one dimension at scale 1/denom.
inline int DctScaledSize(int size, int denom) { return int(((long long)size + denom - 1) / denom); }
