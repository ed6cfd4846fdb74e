// The manifest's [[patch]] table: guarded byte rewrites of the main program
// in guest memory (main_exe, by guest address) or of disc sectors (disc_raw
// over 2,352-byte raw sectors, disc_user over 2,048-byte user data, by byte
// offset). The guard (`expected`) is replaced by literal bytes, by an
// integer option's value encoded (`replace_from`), or by several fields each
// literal or computed (`fields`). A patch never crosses a sector, stays in
// the 32-bit address space and keeps its sector number in 32 bits, which is
// what the runtime indexes writes by.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_manifest_reader.h"
#include "mods/mod_rules.h"

namespace KelvaneV4::manifest {

namespace {

constexpr uint64_t k_raw_sector = 2352;
constexpr uint64_t k_user_sector = 2048;
// Serves check_range twice, as the end of guest memory and as the first sector number that no
// longer fits 32 bits. The value itself needs a 64-bit type.
constexpr uint64_t k_address_space = uint64_t(1) << 32;

// Bytes of the guard an encoded value takes: a LUI/ORI pair spans both
// instruction words.
uint64_t encoding_width(ModValueEncoding e) {
  // There is no default case, so a compiler can warn when a new encoding has no width. The 0 below
  // is left for values outside the enumerators.
  switch (e) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    case ModValueEncoding::mips_lui_ori_u32: return 8;
  }
  return 0;
}

// Whether `width` bytes from `offset` fit a guard of `size` bytes.
bool fits(uint64_t offset, uint64_t width, uint64_t size) { return width <= size && offset <= size - width; }

// Reads a little-endian word: bytes 34 12 08 3C give 0x3C081234. Nothing is bounds-checked, so the
// caller must know that four bytes follow `at`. The casts come before the shifts because a byte of
// 0x80 or more, promoted to int, would be shifted into the sign bit.
uint32_t word_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// LUI rt, imm (opcode 15, rs 0, rt not 0) followed by ORI rt, rt, imm
// (opcode 13): the pair a 32-bit constant is loaded with, so writing both
// immediates changes exactly that constant. `at` + 8 lies inside `guard`.
bool linked_lui_ori(const std::vector<uint8_t>& guard, size_t at) {
  // For example, 0x3C081234 has opcode 15, rs 0 and rt 8, and 0x35085678 has opcode 13 with both
  // registers 8. The pair is linked and loads 0x12345678 into register 8.
  const uint32_t lui = word_at(guard, at), ori = word_at(guard, at + 4);
  const uint32_t rt = lui >> 16 & 31;
  return lui >> 26 == 15 && (lui >> 21 & 31) == 0 && rt != 0 && ori >> 26 == 13 && (ori >> 21 & 31) == rt &&
         (ori >> 16 & 31) == rt;
}

// An integer option of the patch's own feature, or null.
const ModOption* integer_option(const ModPackage& p, const std::string& feature, const std::string& id) {
  // A missing option and one of another type both come back as null, so callers report them with a
  // single message.
  const ModOption* o = find_option(p, feature, id);
  return o && o->type == ModOptionType::integer ? o : nullptr;
}

// The bytes a field owns inside the guard, as [begin, end) ranges: a LUI/ORI
// field only the low halves of its two words, where the immediates lie.
std::vector<std::pair<uint64_t, uint64_t>> owned_bytes(const ModPatchField& f, uint64_t width) {
  const uint64_t at = uint64_t(f.offset);
  // The option is tested first because a literal field never sets its encoding. A LUI/ORI field at
  // offset 8 owns [8, 10) and [12, 14): the words are little-endian, so each immediate comes
  // before its opcode half.
  if (f.option.empty() || f.encoding != ModValueEncoding::mips_lui_ori_u32) return {{at, at + width}};
  return {{at, at + 2}, {at + 4, at + 6}};
}

// Uses the patch's feature, target, offset and guard, so read_patch must have filled these before
// calling.
void read_replace_from(Reader& r, const toml::value& entry, ModPatch& patch) {
  const ModPackage& p = r.package;
  require_gate(p.format_version, Gate::replace_from);
  const toml::value& from = toml::find(entry, "replace_from");
  refuse_unknown_keys(from, {"option", "encoding", "offset", "addend", "omit_when_default"},
                      "replace_from has unknown field: ");
  patch.replace_from_option = required<std::string>(from, "option");
  const std::string encoding = required<std::string>(from, "encoding");
  patch.replace_from_offset = lenient<int64_t>(from, "offset", 0);
  // Refused while still signed; the cast to uint64_t further down would turn -1 into 2^64 - 1.
  if (patch.replace_from_offset < 0) fail("replace_from offset must not be negative");
  patch.replace_from_addend = lenient<int64_t>(from, "addend", 0);
  patch.omit_when_default = lenient<bool>(from, "omit_when_default", false);
  if (!mod_enum_from_name(k_mod_value_encoding_names, encoding, patch.replace_from_encoding))
    fail("replace_from encoding is unsupported");
  const bool typed = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
  // These two abilities have a format gate of their own, on top of the one for replace_from that
  // was passed above.
  if (typed || patch.omit_when_default) require_gate(p.format_version, Gate::typed_encodings);
  const ModOption* o = integer_option(p, patch.feature, patch.replace_from_option);
  if (!o) fail("replace_from must reference a same-feature integer option");
  // In a four-byte guard a u16le value fits at offset 2 but not at 3, since the last allowed
  // offset is 4 - 2.
  if (!fits(uint64_t(patch.replace_from_offset), encoding_width(patch.replace_from_encoding), patch.expected.size()))
    fail("replace_from value exceeds expected byte range");
  // The check takes the option and the addend, not a chosen value, because the player's selection
  // is not known while the manifest is read.
  if (!option_range_fits_encoding(*o, patch.replace_from_encoding, patch.replace_from_addend))
    fail("replace_from option range/addend does not fit encoding");
  if (!typed) return;
  // Here the guard has to be exactly the two instructions; a LUI/ORI pair inside a longer guard
  // has to be written as a field. The size test also protects linked_lui_ori below, which reads
  // eight bytes without checking.
  if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || patch.offset % 4 != 0 ||
      patch.replace_from_addend != 0 || patch.replace_from_offset != 0)
    fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
         "an addend");
  if (!linked_lui_ori(patch.expected, 0)) fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
}

// `taken` carries the byte ranges owned by the earlier fields of the same patch. This field is
// compared with them and then adds its own.
void read_field(Reader& r, const toml::value& entry, ModPatch& patch,
                std::vector<std::pair<uint64_t, uint64_t>>& taken) {
  const ModPackage& p = r.package;
  refuse_unknown_keys(entry, {"offset", "replace", "option", "encoding", "addend"},
                      "sparse patch field has unknown field: ");
  ModPatchField f;
  f.offset = lenient<int64_t>(entry, "offset", 0);
  if (f.offset < 0) fail("sparse patch field offset must not be negative");
  const bool literal = find_key(entry, "replace");
  const bool has_option = find_key(entry, "option"), has_encoding = find_key(entry, "encoding");
  // Equality catches both mistakes, a literal mixed with a dynamic key and an entry with neither.
  // An entry with only one of option and encoding passes here and is refused in the else branch.
  if (literal == (has_option || has_encoding))
    fail("sparse patch field requires exactly one of literal replace or option encoding");
  uint64_t width = 0;
  if (literal) {
    if (!parse_hex_bytes(required<std::string>(entry, "replace"), f.replace) || f.replace.empty())
      fail("sparse patch literal field must be non-empty hex");
    width = f.replace.size();
  } else {
    if (!has_option || !has_encoding) fail("sparse dynamic field requires option and encoding");
    f.option = required<std::string>(entry, "option");
    const std::string encoding = required<std::string>(entry, "encoding");
    if (!mod_enum_from_name(k_mod_value_encoding_names, encoding, f.encoding))
      fail("sparse dynamic field encoding is unsupported");
    f.addend = lenient<int64_t>(entry, "addend", 0);
    const ModOption* o = integer_option(p, patch.feature, f.option);
    if (!o) fail("sparse dynamic field must reference a same-feature integer option");
    if (!option_range_fits_encoding(*o, f.encoding, f.addend))
      fail("sparse dynamic field option range/addend does not fit encoding");
    // Alignment is judged on the sum, so a patch at an address ending in 2 may hold a pair at
    // field offset 2. The order of the last two tests matters: fits must succeed before
    // linked_lui_ori reads eight guard bytes.
    if (f.encoding == ModValueEncoding::mips_lui_ori_u32 &&
        (patch.target != ModPatchTarget::main_exe || f.addend != 0 ||
         (uint64_t(patch.offset) + uint64_t(f.offset)) % 4 != 0 ||
         !fits(uint64_t(f.offset), 8, patch.expected.size()) || !linked_lui_ori(patch.expected, size_t(f.offset))))
      fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    width = encoding_width(f.encoding);
  }
  // Literal and computed fields meet here, each with its width known.
  if (!fits(uint64_t(f.offset), width, patch.expected.size())) fail("sparse patch field exceeds expected guard");
  const auto mine = owned_bytes(f, width);
  // The ranges are half-open, so neighbours may touch: [0, 2) and [2, 4) pass because 2 < 2 is
  // false, while [0, 4) and [2, 6) overlap.
  for (const auto& [b, e] : mine)
    for (const auto& [tb, te] : taken)
      if (b < te && tb < e) fail("sparse patch fields overlap");
  taken.insert(taken.end(), mine.begin(), mine.end());
  patch.fields.push_back(std::move(f));
}

void read_fields(Reader& r, const toml::value& entry, ModPatch& patch) {
  require_gate(r.package.format_version, Gate::sparse_fields);
  const toml::array& fields = toml::find(entry, "fields").as_array();
  if (fields.empty()) fail("sparse patch fields must not be empty");
  // The list lives for one patch, so overlaps between different patches are not looked for here.
  std::vector<std::pair<uint64_t, uint64_t>> taken;
  for (const toml::value& field : fields) read_field(r, field, patch, taken);
}

// Measuring the guard is enough for all three forms of replacement: a literal has the guard's
// length, and encoded values and fields were held inside it. The offset must already be known not
// to be negative, or the cast would change it.
void check_range(const ModPatch& patch) {
  const uint64_t at = uint64_t(patch.offset), size = patch.expected.size();
  if (patch.target == ModPatchTarget::main_exe) {
    // The last guest byte is usable: four bytes at 0xFFFFFFFC end exactly at 2^32 and pass, five
    // do not.
    if (!fits(at, size, k_address_space)) fail("main_exe patch exceeds 32-bit guest address space");
    return;
  }
  const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? k_raw_sector : k_user_sector;
  // With disc_user, two bytes at offset 2046 end at 2048 and pass; at 2047 they would end at 2049
  // and fail. A guard longer than a sector fails at any offset.
  if (at % sector + size > sector) fail("disc patch may not cross a sector boundary");
  if (at / sector >= k_address_space) fail("disc patch LBA exceeds runtime index range");
}

void read_when_integer(Reader& r, const toml::value& entry, ModPatch& patch) {
  require_gate(r.package.format_version, Gate::when_integer);
  const toml::value& when = toml::find(entry, "when_integer");
  refuse_unknown_keys(when, {"option", "op", "value"}, "when_integer has unknown field: ");
  patch.has_when_integer = true;
  patch.when_integer_option = required<std::string>(when, "option");
  const std::string op = required<std::string>(when, "op");
  if (!mod_enum_from_name(k_mod_predicate_op_names, op, patch.when_integer_op))
    fail("when_integer op must be eq, ne, lt, le, gt, or ge");
  patch.when_integer_value = required<int64_t>(when, "value");
  const ModOption* o = integer_option(r.package, patch.feature, patch.when_integer_option);
  if (!o) fail("when_integer must reference a same-feature integer option");
  const int64_t v = patch.when_integer_value;
  // The bounds hold for every operator and are inclusive, so a comparison with min or max itself
  // is accepted.
  if (v < o->min || v > o->max) fail("when_integer value is outside option bounds");
  // An equality with a value the player can never select would make the
  // patch dead (eq) or always on (ne) without saying so.
  const bool equality = patch.when_integer_op == ModIntegerPredicateOp::eq ||
                        patch.when_integer_op == ModIntegerPredicateOp::ne;
  // Ordering operators skip the grid test because a value between two steps still divides the
  // range. With min 0, max 10 and step 4, "lt 6" separates 0 and 4 from 8, while "eq 6" is
  // refused.
  if (equality && !mod_on_step_grid(v, o->min, o->step)) fail("when_integer equality value is not selectable");
}

// The order of reading matters: feature, target, offset and guard come first because the
// replacement readers and check_range depend on them. The patch joins the package only after its
// last check.
void read_patch(Reader& r, const toml::value& entry, size_t position) {
  ModPackage& p = r.package;
  ModPatch patch;
  patch.feature = owning_feature(r, entry);
  if (!find_feature(p, patch.feature)) fail("patch references unknown feature");

  const std::string target = required<std::string>(entry, "target");
  if (target == "main_exe") {
    patch.target = ModPatchTarget::main_exe;
    // Guest addresses and disc offsets come from different keys but share patch.offset, so its
    // meaning depends on the target.
    patch.offset = required<int64_t>(entry, "address");
    if (patch.offset < 0) fail("patch address is negative");
  } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
    // Plain "disc" is accepted as another name for disc_raw.
    patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
    patch.offset = required<int64_t>(entry, "offset");
    if (patch.offset < 0) fail("patch offset is negative");
  } else {
    fail("patch target must be main_exe, disc_raw, or disc_user");
  }

  if (!parse_hex_bytes(required<std::string>(entry, "expected"), patch.expected) || patch.expected.empty())
    fail("patch expected must be non-empty hex");
  const bool has_replace = find_key(entry, "replace"), has_from = find_key(entry, "replace_from"),
             has_fields = find_key(entry, "fields");
  // The bools add up as integers, so a sum other than 1 means that no replacement form was given
  // or more than one.
  if (has_replace + has_from + has_fields != 1) fail("patch requires exactly one of replace, replace_from, or fields");
  if (has_replace) {
    if (!parse_hex_bytes(required<std::string>(entry, "replace"), patch.replace) ||
        patch.replace.size() != patch.expected.size())
      fail("patch expected/replace must be equal-length non-empty hex");
  } else if (has_from) {
    read_replace_from(r, entry, patch);
  } else {
    read_fields(r, entry, patch);
  }
  check_range(patch);

  patch.order = entry_order(entry, position);
  read_conditions(entry, p.options, patch.feature, patch.when, "patch");
  // Works from the merged map, so it has to follow read_conditions.
  first_condition(patch.when, patch.when_option, patch.when_value);
  if (find_key(entry, "when_integer")) read_when_integer(r, entry, patch);
  p.patches.push_back(std::move(patch));
}

}  // namespace

// A manifest without patches is valid. Unlike overlays and plugins, patches are not refused for
// packages without features; owning_feature supplies the owner. Features and options must have
// been read by now.
void read_patches(Reader& r) {
  const toml::array* patches = table_array(r.root, "patch");
  if (!patches) return;
  for (size_t i = 0; i < patches->size(); i++) read_patch(r, (*patches)[i], i);
}

}  // namespace KelvaneV4::manifest
