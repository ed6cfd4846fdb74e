// Today's rasteriser as it was: float interpolation.
#define SWREF_NS swref_float
namespace swref_float {
using SwAffine = float;
}
#include "tests/raster/reference/sw_reference_body.inc"

// The initialisers are positional, so they must follow SwReferenceApi's field order; extern gives
// this const the external linkage other test sources need.
extern const SwReferenceApi SW_REFERENCE = {"reference (float)", &swref_float::SW_BACKEND,
                                            swref_float::sw_shadow_pixels,
                                            swref_float::sw_set_faithful_authority, swref_float::sw_wide_pixels};
