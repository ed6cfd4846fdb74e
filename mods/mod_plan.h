// What a resolved plan is made of beyond its records: the canonical plan
// text that its fingerprint is the SHA-256 of, and the byte-range rules by
// which two writes on one target are compared.
//
// Canonical text: one line per decision, each ended by a line feed, in this
// order: "source_disc=<disc digest>"; per package in plan order
// "<id>@<version>", then per feature "feature:<id>=enabled|disabled" and per
// option of that feature "feature:<feature>:<option>=<value>"; the writes
// ("<target>@<hex offset>:<guard hex>><new hex>:<package>:<feature>", or
// "sparse_<target>@<hex offset>:guard=<hex>:owned=<off>=<hex>,...:<package>:
// <feature>"); overlays ("disc_raw_overlay|disc_user_overlay@<hex offset>:
// <payload digest>:<expected digest>:<package>:<feature>"); derived discs
// ("derived_disc:<kind>:<patch digest>:<size>:<output digest>:<package>");
// plugins ("plugin:<id>:<package>:<feature>"); resources
// ("resource:<package>:<feature>:<id>=" then "<format>:<byte count>:
// <digest>" for verified media, else the path).
//
// Texts that are not ids or digests (option values, versions, paths, the
// disc text) write every byte below 0x20 and '%' as "%XX" (upper-case hex):
// a line feed in a value could otherwise forge a line, and two different
// plans would share one fingerprint, which scopes save states and is
// compared between netplay peers. Texts without such bytes appear as they
// are.
//
// Pure functions; any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_types.h"

namespace KelvaneV4 {

std::string canonical_resolution(const std::vector<const ModPackage*>& packages,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources, const std::string& disc_sha256);

// One owned span of a write: the bytes it sets at [start, start + length);
// `bytes` points at the new byte for start.
struct ModOwnedSpan {
  uint64_t start = 0;
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
};
// The write's `replace` as one span, or one span per sparse field, in order.
void for_each_owned_span(const ModResolution::Write& write, const std::function<void(const ModOwnedSpan&)>& visit);

// Same target and some owned span of one meets one of the other.
bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b);
// At the first address owned by both (a's spans in order, within each b's)
// where their guard bytes or their new bytes differ: true and `at`. An
// address outside either write's guard counts as a difference.
bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t& at);

// "<target name>:0x<address>-0x<address + 1>", lower-case hex.
std::string overlap_resource(ModPatchTarget target, uint64_t address);

}  // namespace KelvaneV4
