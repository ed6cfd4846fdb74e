// Plan resolution: which packages take part and in which order, every
// message of the package checks, the writes, derived discs, overlays,
// plugins and resources collected, the conflict passes, and what a failed
// plan keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "mods/mod_media.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_rules.h"
#include "tests/disc/disc_test_util.h"
#include "tests/disc/disc_fixture.h"
#include "tests/mods/mod_plan_util.h"

using namespace plan_test;
namespace fs = std::filesystem;

namespace {

using Errors = std::vector<std::string>;

// Package ids in plan order. The resolution holds pointers, so call this while the packages they
// point to are still alive; in these tests that means before the Catalogue goes out of scope.
std::vector<std::string> ids(const ModResolution& r) {
  std::vector<std::string> out;
  for (const ModPackage* p : r.packages) out.push_back(p->id);
  return out;
}

// Does nothing, because these tests only look at whether a plugin id is registered and how it is
// planned.
void plugin_callback() {}

// The plugin and resolver registries are global, so they are cleared both before and after a test:
// a resolver that one test registers must not be found by the next. Exactly two plugin ids are
// known here, which is what makes kx.missing an unavailable one further down.
struct Registered : ::testing::Test {
  void SetUp() override {
    mod_clear_plugins_for_tests();
    mod_clear_builtin_resolvers_for_tests();
    mod_register_activation_plugin("kx.plugin", plugin_callback);
    mod_register_activation_plugin("kx.other", plugin_callback);
  }
  void TearDown() override {
    mod_clear_plugins_for_tests();
    mod_clear_builtin_resolvers_for_tests();
  }
};

// One row of the package-check table. An empty errors list also means that the plan must succeed;
// order is compared only then, so a failing row leaves it empty.
struct Case {
  const char* what;
  std::function<void(Catalogue&)> build;
  Errors errors;
  std::vector<std::string> order;  // on success
};

// Each row gets its own Catalogue, so selections and packages cannot carry over between rows. The
// errors are compared as a whole list, which pins their text, their number and their order.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Catalogue cat;
    c.build(cat);
    const ModResolution r = cat.run();
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.ok, c.errors.empty());
    if (r.ok) {
      EXPECT_EQ(ids(r), c.order);
      // 64 characters is the length of a SHA-256 digest written in hex.
      EXPECT_EQ(r.fingerprint.size(), 64u);
    } else {
      // A failed plan must not hand out a partial result: packages, writes, selections and the
      // fingerprint are empty together.
      EXPECT_TRUE(r.packages.empty() && r.writes.empty() && r.selections.empty() && r.fingerprint.empty());
    }
  }
}

}  // namespace

using ModResolve = Registered;

TEST_F(ModResolve, PackageChecksAndOrder) {
  run_cases({
      {"empty catalogue", [](Catalogue&) {}, {}, {}},
      {"default-enabled package without a selection, newest version",
       [](Catalogue& c) {
         // The comparison is by id, so three installed versions of a must come out as a single
         // entry.
         c.add("a", "1.0.0");
         c.add("a", "1.10.0");
         c.add("a", "1.2.0");
         // Neither selected nor enabled by default, so it stays out without a message.
         c.add("off", "1.0.0", false);
       },
       {},
       {"a"}},
      {"legacy package follows its selection",
       [](Catalogue& c) {
         c.add_legacy("on", true);
         c.add_legacy("off", false);
       },
       {},
       {"on"}},
      {"pinned version missing",
       [](Catalogue& c) {
         c.add("a");
         // Indexing creates the selection. It pins 2.0.0 while the version installed is 1.0.0, and
         // the pin is not relaxed to what is there.
         c.m.selections["a"].version = "2.0.0";
       },
       {"selected package/version is not installed: a"},
       {}},
      {"targets: game, exe digest",
       [](Catalogue& c) {
         c.add("any");
         // One matching entry is enough: the first names another game, the second matches, and
         // game raises no message.
         c.add("game").targets = {{"other", "", ""}, {"zephrun", "", ""}};
         // The star accepts the game, but the digest of 64 a's differs from the one the run uses.
         // Both parts of a target must match, so only exe is reported.
         c.add("exe").targets = {{"*", std::string(64, 'a'), ""}};
       },
       {"package does not target this game/image: exe"},
       {}},
      {"order B, A, C",
       [](Catalogue& c) {
         // A dependency goes ahead of the package that needs it, and otherwise the order is kept:
         // a pulls b in front of itself, then c follows, giving b, a, c.
         c.add("a").dependencies = {{"b", "*"}};
         c.add("b");
         c.add("c");
       },
       {},
       {"b", "a", "c"}},
      {"cycle",
       [](Catalogue& c) {
         // Both packages lie on the cycle, yet it is reported once, under the package where the
         // walk began.
         c.add("a").dependencies = {{"b", "*"}};
         c.add("b").dependencies = {{"a", "*"}};
       },
       {"dependency cycle includes a"},
       {}},
      {"dependencies missing or too old",
       [](Catalogue& c) {
         // Three requirements give two messages. gone is not installed; b 1.5.0 fails ^2.0.0,
         // which needs major version 2, and passes >=1.0.0. The walk goes on after the first
         // failure, so the user sees both problems at once.
         c.add("a").dependencies = {{"gone", "*"}, {"b", "^2.0.0"}, {"b", ">=1.0.0"}};
         c.add("b", "1.5.0");
       },
       {"a requires enabled package gone", "a requires b ^2.0.0"},
       {}},
      {"conflict listed by one side, reported once",
       [](Catalogue& c) {
         // Only a names the conflict, and that suffices. absent is not installed, so listing it
         // has no effect.
         c.add("a").conflicts = {"b", "absent"};
         c.add("b");
       },
       {"a conflicts with b"},
       {}},
      {"constraint",
       [](Catalogue& c) {
         ModPackage& p = c.add("a");
         // The selection below stores only lo = 7, and hi keeps its default of 5. The constraint
         // is checked on the merged values, and 7 > 5 breaks it, although the two defaults 1 and 5
         // would satisfy it.
         p.options = {int_opt("f", "lo", "1"), int_opt("f", "hi", "5")};
         ModConstraint k;
         k.feature = "f";
         k.options = {"lo", "hi"};
         p.constraints = {k};
         c.choose("a", "f", true).values = {{"lo", "7"}};
       },
       {"a/f: lo must be less than or equal to hi"},
       {}},
      {"invalid stored values: enabled feature reported, disabled one silent",
       [](Catalogue& c) {
         ModPackage& p = c.add("a");
         p.features.push_back(feat("g", false));
         // Both options accept 0 to 10. The stored 11 for n is out of range and is reported
         // because f is enabled. The text stored for m is no integer at all, but g is off, so a
         // stale value there must not block the plan.
         p.options = {int_opt("f", "n", "1", 0, 10), int_opt("g", "m", "1", 0, 10)};
         c.choose("a", "f", true).values = {{"n", "11"}};
         c.m.selections["a"].features["g"].values = {{"m", "line\nfeed"}};
         // A legacy package keeps its values directly on the selection, not under a feature, and
         // its messages use the feature name legacy. Here -1 lies below the minimum of 0.
         ModPackage& l = c.add_legacy("old", true);
         l.options = {int_opt("legacy", "n", "1", 0, 10)};
         c.m.selections["old"].values = {{"n", "-1"}};
       },
       {"a/f: invalid value for n", "old/legacy: invalid value for n"},
       {}},
      {"built-in resolver missing",
       [](Catalogue& c) { c.add("a").resolver = "builtin:nope"; },
       {"a: built-in resolver is unavailable: nope"},
       {}},
  });
}

// Each row builds package a with feature f and compares the complete list of writes, so an extra,
// missing or reordered write fails the row.
TEST_F(ModResolve, PatchesBecomeWrites) {
  using T = ModPatchTarget;
  struct WriteCase {
    const char* what;
    std::function<void(ModPackage&, Catalogue&)> build;
    std::vector<ModResolution::Write> writes;  // package "a", feature "f" filled in
    Errors errors;
  };
  // A main_exe patch at 0x100 whose replacement comes from option n. The literal replacement stays
  // empty: the resolver starts from the guard bytes and puts the encoded value, plus the addend,
  // at byte position at. Bytes outside the encoded value therefore keep the guard's content.
  auto option_patch = [](ModValueEncoding e, Bytes guard, int64_t at, int64_t addend = 0) {
    ModPatch p = literal(T::main_exe, 0x100, guard, {});
    p.replace_from_option = "n";
    p.replace_from_encoding = e;
    p.replace_from_offset = at;
    p.replace_from_addend = addend;
    return p;
  };
  auto value = [](Catalogue& c, const std::string& v) { c.choose("a", "f", true).values = {{"n", v}}; };
  // A patch that applies only while n <= 3. The rows using it try 3 and 4, the two sides of the
  // limit, to show that the bound itself is included.
  auto le3 = [&](ModPackage& p, Catalogue& c, const std::string& v) {
    p.options = {int_opt("f", "n", "1")};
    p.patches = {literal(T::main_exe, 0, {0}, {1})};
    p.patches[0].has_when_integer = true;
    p.patches[0].when_integer_option = "n";
    p.patches[0].when_integer_op = ModIntegerPredicateOp::le;
    p.patches[0].when_integer_value = 3;
    value(c, v);
  };
  // Expected write with the package and feature that each row uses. A whole-range write fills rep;
  // a sparse one leaves rep empty and lists its changed spans in fields.
  auto w = [](T t, int64_t off, Bytes exp, Bytes rep, std::vector<ModResolution::Write::Field> fields = {}) {
    return ModResolution::Write{t, off, exp, rep, fields, "a", "f"};
  };
  const WriteCase cases[] = {
      {"order 5, -1, 5, 0 gives p2, p4, p1, p3",
       [](ModPackage& p, Catalogue&) {
         // The patches sit at 0, 16, 32 and 48 and write 1, 2, 3 and 4, so a write shows which
         // patch it came from. The first and third share order 5 and must keep their declared
         // sequence, so the sort has to be stable.
         for (int i = 0; i < 4; i++) p.patches.push_back(literal(T::disc_user, i * 16, {0}, {uint8_t(i + 1)}));
         p.patches[0].order = 5, p.patches[1].order = -1, p.patches[2].order = 5, p.patches[3].order = 0;
       },
       {w(T::disc_user, 16, {0}, {2}), w(T::disc_user, 48, {0}, {4}), w(T::disc_user, 0, {0}, {1}),
        w(T::disc_user, 32, {0}, {3})},
       {}},
      {"disabled feature or unmatched condition: nothing",
       [](ModPackage& p, Catalogue& c) {
         p.features.push_back(feat("g", false));
         p.options = {int_opt("f", "n", "1")};
         // Two patches at one place, neither of which applies: the first belongs to g, which is
         // off, and the second wants n to be 2 while n has its default of 1. A skipped patch is no
         // error.
         p.patches = {literal(T::main_exe, 0, {0}, {1}, "g"), literal(T::main_exe, 0, {0}, {1})};
         p.patches[1].when = {{"n", "2"}};
         (void)c;
       },
       {},
       {}},
      {"when_integer le 3 at 3 applies", [&](ModPackage& p, Catalogue& c) { le3(p, c, "3"); },
       {w(T::main_exe, 0, {0}, {1})}, {}},
      {"when_integer le 3 at 4 does not", [&](ModPackage& p, Catalogue& c) { le3(p, c, "4"); }, {}, {}},
      {"u16le at offset 2",
       [&](ModPackage& p, Catalogue& c) {
         p.options = {int_opt("f", "n", "0")};
         p.patches = {option_patch(ModValueEncoding::u16le, {0, 0, 0, 0}, 2)};
         // 4660 is 0x1234, stored low byte first as 34 12. From position 2 it fills the last two
         // bytes, and the first two stay as guarded.
         value(c, "4660");
       },
       {w(T::main_exe, 0x100, {0, 0, 0, 0}, {0, 0, 0x34, 0x12})},
       {}},
      {"LUI/ORI halves",
       [&](ModPackage& p, Catalogue& c) {
         p.options = {int_opt("f", "n", "0", 0, 1 << 20)};
         p.patches = {option_patch(ModValueEncoding::mips_lui_ori_u32, {9, 9, 9, 9, 8, 8, 8, 8}, 0)};
         // 65538 is 0x10002, so the upper half is 1 and the lower half is 2. Each goes low byte
         // first into the immediate of its instruction: bytes 0 and 1 for LUI, 4 and 5 for ORI.
         // The 9, 9 and 8, 8 that follow hold opcode and registers and must survive. ORI does not
         // sign-extend, so the upper half needs no carry correction.
         value(c, "65538");
       },
       {w(T::main_exe, 0x100, {9, 9, 9, 9, 8, 8, 8, 8}, {1, 0, 9, 9, 2, 0, 8, 8})},
       {}},
      {"256 as u8",
       [&](ModPackage& p, Catalogue& c) {
         // The option itself allows up to 1000, so 256 passes the value check and the failure
         // comes from the encoding, where a u8 ends at 255.
         p.options = {int_opt("f", "n", "0", -10, 1000)};
         p.patches = {option_patch(ModValueEncoding::u8, {0}, 0)};
         value(c, "256");
       },
       {},
       {"a/f: could not encode replace_from option n"}},
      {"-1 as u8 by its addend",
       [&](ModPackage& p, Catalogue& c) {
         p.options = {int_opt("f", "n", "0", -10, 1000)};
         // The range is checked after the addend: 0 fits a u8, 0 + -1 does not. It must fail and
         // not wrap to 255.
         p.patches = {option_patch(ModValueEncoding::u8, {0}, 0, -1)};
         value(c, "0");
       },
       {},
       {"a/f: could not encode replace_from option n"}},
      {"omit_when_default: default gives nothing, an unchanged other value a write",
       [&](ModPackage& p, Catalogue& c) {
         p.options = {int_opt("f", "m", "5"), int_opt("f", "n", "1")};
         // The first patch reads m, which is at its default, and is omitted. The second reads n =
         // 3 and adds 4, giving 7, the same as the guard. With omit_when_default the test is the
         // option's value and not the bytes, so this write from 7 to 7 is kept and still claims
         // its byte.
         p.patches = {option_patch(ModValueEncoding::u8, {7}, 0), option_patch(ModValueEncoding::u8, {7}, 0)};
         p.patches[0].replace_from_option = "m";
         p.patches[0].omit_when_default = p.patches[1].omit_when_default = true;
         p.patches[1].offset = 0x200;
         p.patches[1].replace_from_addend = 4;
         value(c, "3");
       },
       {w(T::main_exe, 0x200, {7}, {7})},
       {}},
      {"without omit_when_default an unchanged write is dropped",
       [&](ModPackage& p, Catalogue& c) {
         p.options = {int_opt("f", "n", "1")};
         // The counterpart of the row above: without the flag the bytes decide, and writing 7 over
         // a guarded 7 leaves nothing to do.
         p.patches = {option_patch(ModValueEncoding::u8, {7}, 0)};
         value(c, "7");
       },
       {},
       {}},
      {"sparse: fields equal to the guard dropped, the rest sorted; LUI upper half unchanged",
       [&](ModPackage& p, Catalogue& c) {
         p.options = {int_opt("f", "n", "0", 0, 1 << 20)};
         // Both fields repeat the guard, so no field is left and the patch yields no write.
         ModPatch all_equal = literal(T::main_exe, 0x300, {1, 2, 3, 4}, {});
         all_equal.fields = {{0, {1}, "", ModValueEncoding::u8, 0}, {2, {3, 4}, "", ModValueEncoding::u8, 0}};
         ModPatch one = literal(T::main_exe, 0x400, {1, 2, 3, 4}, {});
         // The field at 2 changes 3 to 9 and stays; the one at 0 writes the 1 that is already
         // guarded and goes.
         one.fields = {{2, {9}, "", ModValueEncoding::u8, 0}, {0, {1}, "", ModValueEncoding::u8, 0}};
         ModPatch lui = literal(T::main_exe, 0x500, {1, 0, 0, 0, 0, 0, 0, 0}, {});
         // One encoded option can give two spans. 65538 splits into 1 and 2; the guard already has
         // 1 in the upper half, so only the lower half at byte 4 remains.
         lui.fields = {{0, {}, "n", ModValueEncoding::mips_lui_ori_u32, 0}};
         p.patches = {all_equal, one, lui};
         value(c, "65538");
       },
       {w(T::main_exe, 0x400, {1, 2, 3, 4}, {}, {{2, {9}}}),
        w(T::main_exe, 0x500, {1, 0, 0, 0, 0, 0, 0, 0}, {}, {{4, {2, 0}}})},
       {}},
      {"sparse field that cannot be encoded drops the whole patch",
       [&](ModPackage& p, Catalogue& c) {
         p.options = {int_opt("f", "n", "0", 0, 1000)};
         ModPatch s = literal(T::main_exe, 0x300, {0, 0}, {});
         // Field 0 could be written, but 300 does not fit the u8 of field 1. A patch applies as a
         // unit, so the good field must not slip through alone.
         s.fields = {{0, {5}, "", ModValueEncoding::u8, 0}, {1, {}, "n", ModValueEncoding::u8, 0}};
         p.patches = {s};
         value(c, "300");
       },
       {},
       {"a/f: could not encode sparse field option n"}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    Catalogue cat;
    c.build(cat.add("a"), cat);
    const ModResolution r = cat.run();
    EXPECT_EQ(r.errors, c.errors);
    // When errors are expected, only the messages are compared.
    if (c.errors.empty()) {
      EXPECT_EQ(r.writes, c.writes);
    }
  }
}

// Resolvers that packages name as builtin: followed by the registered id. They append writes
// directly, so their output goes through the plan's own checks.
TEST_F(ModResolve, BuiltInResolvers) {
  ASSERT_TRUE(mod_register_builtin_resolver(
      "kx.gen", [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext& ctx,
                   std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
        // The byte written depends on how many packages the context lists, so the test can tell
        // from the write what the resolver was shown. With a and b enabled it is 2; otherwise it
        // would equal the guard of 0.
        writes.push_back({ModPatchTarget::main_exe, 0x10, {0}, {ctx.packages->size() == 2 ? uint8_t(2) : uint8_t(0)},
                          {}, p.id, "f"});
        return true;
      }));
  ASSERT_TRUE(mod_register_builtin_resolver(
      "kx.fail", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                    std::vector<ModResolution::Write>&, std::vector<std::string>&) { return false; }));
  ASSERT_TRUE(mod_register_builtin_resolver(
      "kx.bad", [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext&,
                   std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
        // The resolver returns true, so the three messages expected below come from checking its
        // writes one by one: a one-byte replacement for a two-byte guard, spans 0-1 and 1 that
        // share byte 1, and a write with nothing to guard.
        writes.push_back({ModPatchTarget::main_exe, 0, {0, 0}, {1}, {}, p.id, "f"});  // replace shorter
        writes.push_back({ModPatchTarget::main_exe, 0, {0, 0, 0}, {}, {{0, {1, 1}}, {1, {2}}}, p.id, "f"});  // overlap
        writes.push_back({ModPatchTarget::main_exe, 0, {}, {}, {}, p.id, "f"});  // no guard
        return true;
      }));
  {
    Catalogue c;
    c.add("a").resolver = "builtin:kx.gen";
    c.add("b");
    const ModResolution r = c.run();
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    ASSERT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.writes[0].replace, Bytes{2}) << "the context holds the enabled packages";
  }
  {
    Catalogue c;
    c.add("a").resolver = "builtin:kx.fail";
    // The resolver returns false without adding a message, so the plan supplies one; a failure
    // must never leave the error list empty.
    EXPECT_EQ(c.run().errors, Errors{"a: built-in resolver failed"});
    // After an earlier package's message, no second one.
    Catalogue d;
    d.add("a").plugins = {{"f", "kx.missing", {}, 0, false, false, false}};
    d.add("b").resolver = "builtin:kx.fail";
    EXPECT_EQ(d.run().errors, Errors{"a/f: trusted plugin is unavailable: kx.missing"});
  }
  {
    Catalogue c;
    c.add("a").resolver = "builtin:kx.bad";
    EXPECT_EQ(c.run().errors, Errors(3, "a/f: resolver emitted invalid write"));
  }
}

TEST_F(ModResolve, OverlaysPluginsDiscsAndResources) {
  fixture::TempDir dir;
  const Bytes payload = {1, 2, 3, 4};
  fixture::write_file(dir / "p.bin", payload);
  // An overlay of the four payload bytes with matching size and digest. Callers vary the offset
  // and the order, or spoil single fields to provoke an error.
  auto overlay = [&](int64_t offset, int64_t order) {
    ModOverlay o;
    o.feature = "f";
    o.target = ModPatchTarget::disc_user;
    o.offset = offset;
    o.file = dir / "p.bin";
    o.sha256 = fingerprint_text(payload);
    o.size = 4;
    o.order = order;
    return o;
  };
  {
    SCOPED_TRACE("overlays by order, then the next package's");
    Catalogue c;
    c.add("a").overlays = {overlay(0x100, 2), overlay(0x200, 1)};
    // Order 0 is lower than both orders in a, yet this overlay comes last: order ranks overlays
    // within their package, and package order comes first.
    c.add("b").overlays = {overlay(0x300, 0)};
    const ModResolution r = c.run();
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    ASSERT_EQ(r.overlays.size(), 3u);
    EXPECT_EQ(r.overlays[0].offset, 0x200);
    EXPECT_EQ(r.overlays[1].offset, 0x100);
    EXPECT_EQ(r.overlays[2].package, "b");
    EXPECT_EQ(r.overlays[0].payload, payload);
  }
  {
    SCOPED_TRACE("when_feature of a package not enabled");
    Catalogue c;
    ModPackage& a = c.add("a");
    a.overlays = {overlay(0x100, 0), overlay(0x200, 1)};
    // A package that is not there counts as having its feature disabled. The overlay waiting for
    // enabled is dropped, and the one waiting for disabled is kept.
    for (ModOverlay& o : a.overlays) o.has_when_feature = true, o.when_feature_package = "gone", o.when_feature_feature = "f";
    a.overlays[0].when_feature_enabled = true;
    a.overlays[1].when_feature_enabled = false;
    const ModResolution r = c.run();
    ASSERT_EQ(r.overlays.size(), 1u);
    EXPECT_EQ(r.overlays[0].offset, 0x200);
  }
  {
    SCOPED_TRACE("payload edited after installation, or gone");
    Catalogue c;
    ModPackage& a = c.add("a");
    a.overlays = {overlay(0x100, 0), overlay(0x200, 1)};
    // The recorded digest belongs to 1, 2, 3, 5 while the file holds 1, 2, 3, 4. Size and path are
    // right, so only hashing the content can show the difference.
    a.overlays[0].sha256 = fingerprint_text(Bytes{1, 2, 3, 5});
    a.overlays[1].file = dir / "missing.bin";
    EXPECT_EQ(c.run().errors, (Errors{"a/f: overlay payload changed after installation",
                                      "a/f: cannot open " + (dir / "missing.bin").string()}));
  }
  {
    SCOPED_TRACE("resource overlays: in bounds, out of bounds, the resource failing");
    const Bytes donor = fixture::pattern(64, 3);
    fixture::write_file(dir / "donor.bin", donor);
    Catalogue c;
    ModPackage& a = c.add("a");
    ModResource r;
    r.feature = "f";
    r.id = "donor";
    r.size = 64;
    r.sha256 = fingerprint_text(donor);
    a.resources = {r};
    c.m.selections["a"].features["f"].resources["donor"] = (dir / "donor.bin").string();
    ModOverlay from = overlay(0x100, 0);
    // An overlay takes its bytes from a packaged file or from a resource, so the path is cleared
    // before the resource is named. The digest below covers just the slice, bytes 8 to 11, not the
    // whole donor.
    from.file.clear();
    from.resource = "donor";
    from.resource_offset = 8;
    from.size = 4;
    from.sha256 = fingerprint_text(Bytes(donor.begin() + 8, donor.begin() + 12));
    ModOverlay past = from;
    past.offset = 0x400;
    // 62 + 4 = 66 runs past the 64 bytes of the donor. The separate target offset keeps this
    // overlay from touching the good one, so the bounds message stands alone.
    past.resource_offset = 62;
    a.overlays = {from, past};
    EXPECT_EQ(c.run().errors, Errors{"a/f: overlay resource is unavailable or out of bounds"});
    a.overlays = {from};
    ModResolution ok = c.run();
    ASSERT_TRUE(ok.ok) << ::testing::PrintToString(ok.errors);
    EXPECT_EQ(ok.overlays[0].payload, Bytes(donor.begin() + 8, donor.begin() + 12));
    ASSERT_EQ(ok.resources.size(), 1u);
    ASSERT_TRUE(ok.resources[0].bytes);
    EXPECT_EQ(*ok.resources[0].bytes, donor);
    // The donor changed: the overlay and the resource both name it.
    Bytes edited = donor;
    // Byte 0 lies outside the overlay's slice, whose own digest would still match. Both messages
    // appear because a resource is verified as a whole before any part of it is used.
    edited[0] ^= 1;
    fixture::write_file(dir / "donor.bin", edited);
    EXPECT_EQ(c.run().errors, (Errors{"a/f: donor SHA-256 does not match", "a/f: donor: donor SHA-256 does not match"}));
    fixture::write_file(dir / "donor.bin", donor);
  }
  {
    SCOPED_TRACE("required resource with and without a path; skip_prepared_media");
    Catalogue c;
    ModPackage& a = c.add("a");
    a.features.push_back(feat("g", false));
    ModResource need;
    need.feature = "f";
    need.id = "pack";
    need.format = "directory";
    need.required = true;
    ModResource off = need;
    off.feature = "g";
    ModResource input = need;
    input.id = "source";
    input.input_only = true;
    // Three required resources without a path, but only one message: off belongs to the disabled
    // g, and source is marked input_only and is not demanded at this point.
    a.resources = {need, off, input};
    EXPECT_EQ(c.run().errors, Errors{"a/f: required resource not selected: pack"});
    // A generated default, keyed by package, feature and resource, stands in for a path the user
    // has not chosen and satisfies the requirement.
    c.m.generated_defaults[{"a", "f", "pack"}] = "texture-packs/zephrun";
    ModResolution r = c.run();
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    ASSERT_EQ(r.resources.size(), 1u);
    EXPECT_EQ(r.resources[0].path, fs::path("texture-packs/zephrun"));
    // A directory is passed on as a path; no content is loaded for it.
    EXPECT_FALSE(r.resources[0].bytes);
    c.m.generated_defaults.clear();
    // With the default gone, pack has no path again, which failed the plan above. Under
    // skip_prepared_media the plan of this package, which has a prepare step, must succeed:
    // resources and the overlay fed by one are left out, while the file overlay and the plugin
    // stay.
    a.prepare = "kx.prep";
    ModOverlay file = overlay(0x100, 0), res = overlay(0x200, 1);
    res.resource = "pack";
    a.overlays = {file, res};
    a.plugins = {{"f", "kx.plugin", {}, 0, false, false, false}};
    r = c.run("disc", true);
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    EXPECT_TRUE(r.resources.empty());
    ASSERT_EQ(r.overlays.size(), 1u);
    EXPECT_EQ(r.overlays[0].offset, 0x100);
    EXPECT_EQ(r.plugins.size(), 1u);
  }
  {
    SCOPED_TRACE("plugins: registered, missing, under a disabled feature");
    Catalogue c;
    ModPackage& a = c.add("a");
    a.features.push_back(feat("g", false));
    // Sorting puts kx.plugin with order 0 before kx.other with order 1. The repeat with order 3 is
    // dropped, so the flags of the first entry count, as the expected true below shows. Entries of
    // the disabled g are ignored, even the one with an unregistered id.
    a.plugins = {{"f", "kx.other", {}, 1, false, true, false},
                 {"f", "kx.plugin", {}, 0, true, false, false},
                 {"f", "kx.plugin", {}, 3, false, false, false},  // the same feature twice: kept once
                 {"g", "kx.plugin", {}, 0, false, false, false},
                 {"g", "kx.missing", {}, 0, false, false, false}};
    ModResolution r = c.run();
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    ASSERT_EQ(r.plugins.size(), 2u);
    EXPECT_EQ(r.plugins[0], (ModResolution::Plugin{"kx.plugin", "a", "f", true, false, false}));
    EXPECT_EQ(r.plugins[1].id, "kx.other");
    // With g on, kx.plugin is claimed by f and g. The duplicate was harmless within one feature;
    // between two features it is a collision.
    c.choose("a", "g", true);
    // Collection reports first, the conflict passes after it.
    EXPECT_EQ(c.run().errors, (Errors{"a/g: trusted plugin is unavailable: kx.missing",
                                      "a/g collides at plugin:kx.plugin with a/f"}));
  }
  {
    SCOPED_TRACE("derived discs: only while enabled, one provider at most");
    Catalogue c;
    for (const char* id : {"b", "a", "c"}) {
      // c starts disabled, so its derived disc never counts towards the limit of one.
      ModPackage& p = c.add_legacy(id, std::string(id) != "c");
      ModDerivedDisc d;
      d.patch = "delta.vcdiff";
      d.patch_sha256 = std::string(64, 'b');
      d.output_size = 2048;
      d.output_sha256 = std::string(64, 'c');
      p.derived_discs = {d};
    }
    // The dependency moves b ahead of a, and the message lists the providers in plan order: b, a.
    c.m.catalogue["a"]["1.0.0"].dependencies = {{"b", "*"}};
    EXPECT_EQ(c.run().errors, Errors{"more than one derived-disc provider is active: b, a"});
    c.m.selections["a"].enabled = false;
    const ModResolution r = c.run();
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    ASSERT_EQ(r.derived_discs.size(), 1u);
    EXPECT_EQ(r.derived_discs[0].package, "b");
  }
}

// Covers bytes claimed twice. Claims that agree may coexist or merge; differing guards or
// differing results for the same byte fail the plan, and the later package is named first in the
// message.
TEST_F(ModResolve, ConflictPasses) {
  using T = ModPatchTarget;
  struct ConflictCase {
    const char* what;
    std::vector<ModPatch> a, b;  // patches of packages a and b, feature f
    // Checked only when the plan succeeds.
    size_t writes_kept;
    Errors errors;
    std::vector<ModResolution::Diagnostic> diagnostics;
  };
  auto sparse = [](int64_t off, Bytes guard, std::vector<ModPatchField> fields) {
    ModPatch p = literal(T::main_exe, off, guard, {});
    p.fields = fields;
    return p;
  };
  // Ranges in messages are half-open and cover only the disputed bytes. Guards 0x10 and 0x11 at
  // 0x2a cannot both be true of one disc, so that pair fails whatever it writes. Replacements 1, 1
  // and 1, 2 at 0x7e agree on the first byte, which leaves 0x7f-0x80. The sparse field writes 3 at
  // 0x12, just as the whole-range write does; both are kept because only identical writes merge.
  const ConflictCase cases[] = {
      {"identical writes merge into the first", {literal(T::main_exe, 0x10, {0, 0}, {1, 2})},
       {literal(T::main_exe, 0x10, {0, 0}, {1, 2})}, 1, {}, {}},
      {"equal guards, owned spans apart", {sparse(0x10, {0, 0, 0, 0}, {{0, {1}, "", ModValueEncoding::u8, 0}})},
       {sparse(0x10, {0, 0, 0, 0}, {{3, {1}, "", ModValueEncoding::u8, 0}})}, 2, {}, {}},
      {"incompatible guard", {literal(T::disc_user, 0x2a, {0x10}, {1})}, {literal(T::disc_user, 0x2a, {0x11}, {1})}, 1,
       {"b/f has an incompatible guard at disc_user:0x2a-0x2b with a/f"},
       {{"b/f has an incompatible guard at disc_user:0x2a-0x2b with a/f", "disc_user:0x2a-0x2b", "b", "f", "a", "f"}}},
      {"one byte set two ways", {literal(T::main_exe, 0x7e, {0, 0}, {1, 1})}, {literal(T::main_exe, 0x7e, {0, 0}, {1, 2})},
       1, {"b/f collides at main_exe:0x7f-0x80 with a/f"},
       {{"b/f collides at main_exe:0x7f-0x80 with a/f", "main_exe:0x7f-0x80", "b", "f", "a", "f"}}},
      {"a sparse field agreeing with a whole-range write", {literal(T::main_exe, 0x10, {0, 0, 0, 0}, {1, 2, 3, 4})},
       {sparse(0x10, {0, 0, 0, 0}, {{2, {3}, "", ModValueEncoding::u8, 0}})}, 2, {}, {}},
      {"other targets never meet", {literal(T::disc_raw, 0x10, {0}, {1})}, {literal(T::disc_user, 0x10, {5}, {2})}, 2,
       {}, {}},
  };
  for (const ConflictCase& k : cases) {
    SCOPED_TRACE(k.what);
    Catalogue c;
    c.add("a").patches = k.a;
    c.add("b").patches = k.b;
    const ModResolution r = c.run();
    EXPECT_EQ(r.errors, k.errors);
    EXPECT_EQ(r.diagnostics, k.diagnostics);
    if (r.ok) {
      ASSERT_EQ(r.writes.size(), k.writes_kept);
      // Of two merged writes the one from the earlier package stays.
      EXPECT_EQ(r.writes[0].package, "a");
    }
  }

  // Overlays against the writes, and against each other.
  fixture::TempDir dir;
  const Bytes payload = {1, 2, 3, 4};
  fixture::write_file(dir / "p.bin", payload);
  // The same four bytes at 0x100 for whichever feature is given, so two calls differ in their
  // owner only.
  auto overlay = [&](const std::string& feature) {
    ModOverlay o;
    o.feature = feature;
    o.target = T::disc_user;
    o.offset = 0x100;
    o.file = dir / "p.bin";
    o.sha256 = fingerprint_text(payload);
    o.size = 4;
    return o;
  };
  {
    Catalogue c;
    // The write covers 0x102 and 0x103 with 3, 4, the same values the overlay payload has there,
    // so the overlap is allowed.
    c.add("a").patches = {literal(T::disc_user, 0x102, {9, 9}, {3, 4})};
    ModPackage& b = c.add("b");
    b.features.push_back(feat("g"));
    b.overlays = {overlay("f"), overlay("g")};
    const ModResolution r = c.run();
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    EXPECT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.overlays.size(), 1u) << "the same overlay twice stays once";
    // Now 0x103 is to become 5 by the write and 4 by the overlay. 0x102 still agrees and is left
    // out of the range. Both b/f and b/g are reported, so merging equal overlays does not hide the
    // second owner.
    c.m.catalogue["a"]["1.0.0"].patches[0].replace = {3, 5};
    const ModResolution bad = c.run();
    EXPECT_EQ(bad.errors, (Errors{"b/f collides at disc_user:0x103-0x104 with a/f",
                                  "b/g collides at disc_user:0x103-0x104 with a/f"}));
    ASSERT_EQ(bad.diagnostics.size(), 2u);
    EXPECT_EQ(bad.diagnostics[0].other_package, "a");
  }
}

TEST_F(ModResolve, DeterminismAndWhatAFailedPlanKeeps) {
  Catalogue c;
  // This reference is used again after b and c have been added, so Catalogue::add must not
  // invalidate references it returned earlier.
  ModPackage& a = c.add("a");
  a.options = {int_opt("f", "n", "3")};
  // The address is above the signed 32-bit maximum, so it checks that offsets are carried in a
  // wider type.
  a.patches = {literal(ModPatchTarget::main_exe, 0x80010000, {0, 0, 0, 0}, {1, 2, 3, 4})};
  a.targets = {{"zephrun", "", ""}};
  ModPackage& b = c.add("b");
  ModFeatureRequirement need;
  need.feature = "f";
  need.package = "c";
  need.requires_feature = "f";
  // c is disabled by default and gets into the plan only because b's feature requires its feature.
  // The resolution records this under implicit_features.
  b.requirements = {need};
  c.add("c", "1.0.0", false);

  const ModResolution one = c.run("d1"), two = c.run("d1");
  ASSERT_TRUE(one.ok) << ::testing::PrintToString(one.errors);
  EXPECT_EQ(one, two);
  ASSERT_EQ(one.implicit_features.size(), 1u);
  EXPECT_EQ(one.implicit_features[0].package, "c");
  // A different executable digest leaves the fingerprint unchanged, and so do another game id and
  // edited targets below: they decide whether a package may take part, not what the plan does. The
  // disc identity, d1 against d2, does change it.
  EXPECT_EQ(one.fingerprint, c.run("d1", false, "zephrun", std::string(64, 'e')).fingerprint);
  a.targets = {{"*", "", ""}};
  EXPECT_EQ(one.fingerprint, c.run("d1", false, "other-game").fingerprint);
  EXPECT_NE(one.fingerprint, c.run("d2").fingerprint);
  // Recomputes the fingerprint from the published parts, so anything that changes it must show in
  // the canonical text.
  EXPECT_EQ(one.fingerprint, fingerprint_text(canonical_resolution(one.packages, one.selections, one.writes,
                                                                   one.overlays, one.derived_discs, one.plugins,
                                                                   one.resources, "d1")));

  // Only d declares the conflict, which is enough to fail the plan. implicit_features outlives the
  // failure, unlike packages, writes and selections, so a caller can still explain why c was
  // switched on.
  c.add("d").conflicts = {"a"};
  const ModResolution failed = c.run("d1"), again = c.run("d1");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.errors, again.errors);
  EXPECT_EQ(failed.implicit_features, one.implicit_features);
  EXPECT_TRUE(failed.packages.empty() && failed.writes.empty() && failed.selections.empty());
}

TEST_F(ModResolve, ARealFolderWithADonorDisc) {
  // Packages read from manifests, a donor disc chosen by path, resolved
  // twice: the second resolution takes the verified bytes it kept.
  fixture::TempDir dir;
  fixture::IsoLayout layout;
  layout.root.push_back({"SYSTEM.CNF", fixture::pattern(100, 1)});
  layout.min_sectors = 40;
  const Bytes iso = fixture::build_iso(layout);
  fixture::write_file(dir / "donor.iso", iso);
  // The folder names repeat the id and version given in the manifest.
  const fs::path pkg = dir / "mods" / "installed" / "kx.donor" / "1.0.0";
  fs::create_directories(pkg);
  // Size and digest are computed from the image just built, so the manifest describes exactly this
  // donor.
  fixture::write_text(pkg / "manifest.toml",
                      "format_version = 10\nid = \"kx.donor\"\nversion = \"1.0.0\"\nname = \"Donor\"\n"
                      "[[target]]\ngame_id = \"zephrun\"\n"
                      "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                      "[[resource]]\nfeature = \"f\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"psx-disc\"\n"
                      "required = true\nsize = " +
                          std::to_string(iso.size()) + "\nsha256 = \"" + fingerprint_text(iso) + "\"\n");
  // Sets both write times an hour back, so the rewrite of donor.iso further down gets a clearly
  // later time and not one within the clock's resolution.
  for (const fs::path& p : {dir / "donor.iso", pkg / "manifest.toml"})
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ModPackageManager m(dir / "mods");
  std::string error;
  ASSERT_TRUE(m.scan(&error)) << error;
  ASSERT_TRUE(m.scan_messages.empty()) << ::testing::PrintToString(m.scan_messages);
  // The feature is on by default, so its required disc is missed even though nothing has been
  // selected yet.
  EXPECT_EQ(m.resolve("zephrun", "", "d", false).errors, Errors{"kx.donor/f: required resource not selected: disc"});

  ASSERT_TRUE(m.set_feature_resource_path("kx.donor", "f", "disc", dir / "donor.iso", &error)) << error;
  // Drops what earlier resolutions kept, so the load and reuse counts below belong to the next two
  // calls alone.
  mod_media_kept_clear();
  const ModResolution first = m.resolve("zephrun", "", "d", false);
  ASSERT_TRUE(first.ok) << ::testing::PrintToString(first.errors);
  ASSERT_EQ(first.resources.size(), 1u);
  EXPECT_EQ(*first.resources[0].bytes, iso);
  const std::string text = canonical_resolution(first.packages, first.selections, first.writes, first.overlays,
                                                first.derived_discs, first.plugins, first.resources, "d");
  // The newlines on both sides make the search match a complete line, so neither a prefix nor
  // trailing text can slip in.
  EXPECT_NE(text.find("\nresource:kx.donor:f:disc=psx-disc:" + std::to_string(iso.size()) + ":" +
                      fingerprint_text(iso) + "\n"),
            std::string::npos)
      << text;
  const ModResolution second = m.resolve("zephrun", "", "d", false);
  EXPECT_EQ(second.fingerprint, first.fingerprint);
  // Compares addresses, not content: the second plan must share the buffer of the first, with one
  // load and one reuse counted.
  EXPECT_EQ(second.resources[0].bytes.get(), first.resources[0].bytes.get());
  EXPECT_EQ(mod_media_kept_counts().loads, 1u);
  EXPECT_EQ(mod_media_kept_counts().reuses, 1u);

  // Bad donors: each a plan error naming package, feature and resource.
  Bytes truncated(iso.begin(), iso.end() - 4 * 2048);
  // Same path, four sectors of 2048 bytes shorter. The kept bytes must not be served for the
  // changed file, and the size mismatch is reported before any digest.
  fixture::write_file(dir / "donor.iso", truncated);
  EXPECT_EQ(m.resolve("zephrun", "", "d", false).errors,
            Errors{"kx.donor/f: disc: donor data-track size does not match"});
  // This cue sheet has a track but no FILE line, so there is no image to open. Storing the path
  // still succeeds; a donor is judged only when the plan is resolved.
  fixture::write_text(dir / "nofile.cue", "TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  ASSERT_TRUE(m.set_feature_resource_path("kx.donor", "f", "disc", dir / "nofile.cue", &error)) << error;
  EXPECT_EQ(m.resolve("zephrun", "", "d", false).errors, Errors{"kx.donor/f: disc: cannot open donor disc"});
}
