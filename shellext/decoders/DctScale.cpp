/*
 * Tries 1/8, 1/4 and 1/2 in turn: 1000x800 wanted at 200x200 fails at 125x100, then takes 250x200,
 * denominator 4.
 */
#include "decoders/DctScale.h"

int ChooseDctScaleDenom(int width, int height, int wantedWidth, int wantedHeight) {
  if (width <= 0 || height <= 0 || wantedWidth <= 0 || wantedHeight <= 0) return 1;
  for (int denom = 8; denom > 1; denom /= 2)
    if (DctScaledSize(width, denom) >= wantedWidth && DctScaledSize(height, denom) >= wantedHeight)
      return denom;
  return 1;
}
