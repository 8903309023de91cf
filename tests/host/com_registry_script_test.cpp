// The registration-script language: replacements, parsing, and the register /
// unregister walk against an in-memory registry.
#include "RegistryScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace qvcom;

namespace {

// Anything outside ASCII becomes '?', so that a failure message stays printable whatever the
// script text holds.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += (c < 0x80) ? char(c) : '?';
  return s;
}

// Folds ASCII letters alone, which is enough for the names used here. Lookups, inserts and erases
// in the maps below must all go through it, or one name in two spellings would become two entries.
std::wstring Fold(const std::wstring& s) {
  std::wstring f(s);
  for (auto& c : f)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return f;
}

// A case-insensitive registry tree; CreateKey refuses names listed in
// `refused`, which stands in for a key the system will not create.
class FakeRegistry : public RegistryBackend {
public:
  // One key. The maps are indexed by folded name, while the spelling given at creation is kept for
  // Dump. A handle is the address of a Node; it stays valid while siblings come and go, because
  // the nodes are held by pointer, but not after its own key is erased.
  struct Node {
    std::wstring name;
    std::map<std::wstring, std::unique_ptr<Node>> keys;  // by folded name
    // Folded name to the name as written and its data; the default value has the empty name.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> values;
  };

  // The order of the names must match the RootKey enumerators, since Root uses the enumerator as
  // an index.
  FakeRegistry() {
    static const wchar_t* kNames[] = {L"HKCR", L"HKCU", L"HKLM", L"HKU", L"HKCC"};
    for (auto* n : kNames) roots.push_back(std::make_unique<Node>(Node{n, {}, {}}));
  }
  ~FakeRegistry() override = default;

  Handle Root(RootKey r) override { return reinterpret_cast<Handle>(roots[int(r)].get()); }
  // A failed open leaves both the handle and the count alone, so the caller has nothing to close.
  bool OpenKey(Handle parent, const std::wstring& name, Handle& key) override {
    auto& keys = N(parent)->keys;
    auto it = keys.find(Fold(name));
    if (it == keys.end()) return false;
    key = reinterpret_cast<Handle>(it->second.get());
    ++open;
    return true;
  }
  bool CreateKey(Handle parent, const std::wstring& name, Handle& key) override {
    // The name is compared as spelled, without folding, and the refusal comes before anything is
    // added to the tree.
    if (refused.count(name)) return false;
    auto& slot = N(parent)->keys[Fold(name)];
    // An existing key is opened with its values, subkeys and first spelling intact; the new name
    // is used just for a new node.
    if (!slot) slot = std::make_unique<Node>(Node{name, {}, {}});
    key = reinterpret_cast<Handle>(slot.get());
    ++open;
    return true;
  }
  // Which handle is closed is not checked; the count is enough to show that opens and closes
  // balance.
  void CloseKey(Handle) override { --open; }
  void DeleteTree(Handle parent, const std::wstring& name) override { N(parent)->keys.erase(Fold(name)); }
  // Unlike DeleteTree, this leaves a key that still has subkeys. Values do not protect it and go
  // with the key.
  void DeleteKey(Handle parent, const std::wstring& name) override {
    auto& keys = N(parent)->keys;
    auto it = keys.find(Fold(name));
    if (it != keys.end() && it->second->keys.empty()) keys.erase(it);
  }
  bool HasSubkeys(Handle key) override { return !N(key)->keys.empty(); }
  bool SetString(Handle key, const std::wstring& name, const std::wstring& data) override {
    N(key)->values[Fold(name)] = {name, data};
    return true;
  }
  void DeleteValue(Handle key, const std::wstring& name) override { N(key)->values.erase(Fold(name)); }

  // Looks a path up without touching the open count, so tests can inspect or prepare the tree
  // between runs. The first part must spell a root exactly as in the constructor; later parts are
  // folded. For "HKCU\Busy" the parts are [0, 4) and [5, 9), and then start is 10, past the size
  // of 9, which ends the loop.
  Node* Find(const std::wstring& path) {
    Node* n = nullptr;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(L'\\', start);
      if (end == std::wstring::npos) end = path.size();
      const std::wstring part = path.substr(start, end - start);
      if (!n) {
        for (auto& r : roots)
          if (r->name == part) n = r.get();
      } else {
        auto it = n->keys.find(Fold(part));
        n = it == n->keys.end() ? nullptr : it->second.get();
      }
      if (!n) return nullptr;
      start = end + 1;
    }
    return n;
  }

  // Every key as "path" and every value as "path|name=data" (default: "@"), sorted.
  std::vector<std::wstring> Dump() const {
    std::vector<std::wstring> out;
    for (auto& r : roots) Dump(*r, r->name, out);
    // The walk goes root by root and by folded name, which is not the order of the full strings,
    // so the result is sorted to compare with a plain list.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::unique_ptr<Node>> roots;
  std::set<std::wstring> refused;
  // Opens and creates minus closes; zero after a balanced run. Handles that a test creates itself
  // count too.
  int open = 0;

private:
  static Node* N(Handle h) { return reinterpret_cast<Node*>(h); }
  static void Dump(const Node& n, const std::wstring& path, std::vector<std::wstring>& out) {
    // A path without a backslash is a root. Roots are not listed as keys, so an untouched registry
    // dumps to an empty list.
    if (n.keys.empty() && n.values.empty() && path.find(L'\\') == std::wstring::npos) return;
    if (path.find(L'\\') != std::wstring::npos) out.push_back(path);
    for (auto& v : n.values)
      out.push_back(path + L"|" + (v.second.first.empty() ? L"@" : v.second.first) + L"=" + v.second.second);
    for (auto& k : n.keys) Dump(*k.second, path + L"\\" + k.second->name, out);
  }
};

// Uses EXPECT because the ASSERT macros need a function returning void; after a parse error the
// test goes on with whatever the script holds, so callers check sizes before indexing.
Script MustParse(const std::wstring& text) {
  Script s;
  EXPECT_EQ(ParseScript(text, s), ScriptError::None) << Narrow(text);
  return s;
}

// Reads in binary mode and widens byte by byte, so that the line endings reach the layout test
// unchanged. A file that cannot be opened gives an empty text, which the callers report.
std::wstring ReadRgs() {
  std::FILE* f = std::fopen(QV_RGS_PATH, "rb");
  if (!f) return std::wstring();
  std::wstring text;
  // The int keeps EOF apart from a byte of 0xFF.
  for (int c; (c = std::fgetc(f)) != EOF;) text += wchar_t(static_cast<unsigned char>(c));
  std::fclose(f);
  return text;
}

const wchar_t kModule[] = L"C:\\Program Files\\Quorvel\\Quorvel.dll";
// A macro rather than a constant, so that it joins with the string literals next to it in the
// tables.
#define QV_CLSID L"{5D0E7A43-93C2-4B6F-A1D8-3E57C02B9F64}"

// The keys and values that registration of the DLL's script leaves behind.
const std::vector<std::wstring> kRegistered = {
    L"HKCR\\*",
    L"HKCR\\*\\shellex",
    L"HKCR\\*\\shellex\\ContextMenuHandlers",
    L"HKCR\\*\\shellex\\ContextMenuHandlers\\" QV_CLSID,
    L"HKCR\\CLSID",
    L"HKCR\\CLSID\\" QV_CLSID,
    L"HKCR\\CLSID\\" QV_CLSID L"\\InprocServer32",
    L"HKCR\\CLSID\\" QV_CLSID L"\\InprocServer32|@=C:\\Program Files\\Quorvel\\Quorvel.dll",
    L"HKCR\\CLSID\\" QV_CLSID L"\\InprocServer32|ThreadingModel=Apartment",
    L"HKCR\\CLSID\\" QV_CLSID L"\\ProgID",
    L"HKCR\\CLSID\\" QV_CLSID L"\\ProgID|@=CtxMenu.CtxMenu.1",
    L"HKCR\\CLSID\\" QV_CLSID L"\\VersionIndependentProgID",
    L"HKCR\\CLSID\\" QV_CLSID L"\\VersionIndependentProgID|@=CtxMenu.CtxMenu",
    L"HKCR\\CLSID\\" QV_CLSID L"|@=CtxMenu Class",
    L"HKCR\\CtxMenu.CtxMenu",
    L"HKCR\\CtxMenu.CtxMenu\\CurVer",
    L"HKCR\\CtxMenu.CtxMenu\\CurVer|@=CtxMenu.CtxMenu.1",
    L"HKCR\\CtxMenu.CtxMenu.1",
    L"HKCR\\CtxMenu.CtxMenu.1\\CLSID",
    L"HKCR\\CtxMenu.CtxMenu.1\\CLSID|@=" QV_CLSID,
    L"HKCR\\CtxMenu.CtxMenu.1|@=CtxMenu Class",
    L"HKCR\\CtxMenu.CtxMenu|@=CtxMenu Class",
    L"HKCU\\Software",
    L"HKCU\\Software\\Halvendor",
    L"HKCU\\Software\\Halvendor\\Quorvel",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.bmp",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.cur",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.ico",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.jpeg",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.jpg",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.wmf",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.png",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.gif",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.webp",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.tif",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.tiff",
};

// What unregistration leaves of it.
const std::vector<std::wstring> kUnregistered = {
    L"HKCR\\*",
    L"HKCR\\*\\shellex",
    L"HKCR\\*\\shellex\\ContextMenuHandlers",
    L"HKCR\\CLSID",
    L"HKCR\\CtxMenu.CtxMenu",
    L"HKCR\\CtxMenu.CtxMenu.1",
    L"HKCR\\CtxMenu.CtxMenu.1|@=CtxMenu Class",
    L"HKCR\\CtxMenu.CtxMenu|@=CtxMenu Class",
    L"HKCU\\Software",
    L"HKCU\\Software\\Halvendor",
    L"HKCU\\Software\\Halvendor\\Quorvel",
    L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions",
};

// Lets the tables above keep a readable order while comparing equal to the sorted Dump.
std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The script takes the same two steps here as in the tests on literal text: replacements are
// expanded first, and the result is parsed.
Script DllScript() {
  const std::wstring raw = ReadRgs();
  EXPECT_FALSE(raw.empty()) << "cannot read " << QV_RGS_PATH;
  std::wstring text;
  EXPECT_EQ(ExpandReplacements(raw, {{L"Module", kModule}}, text), ScriptError::None);
  return MustParse(text);
}

}  // namespace

TEST(Replacements, Table) {
  const ReplacementMap map = {{L"Module", L"C:\\q\\Quorvel.dll"}, {L"Other", L"x"}};
  // These sit on both sides of the length limit: a marker name of 31 characters is accepted, one
  // of 32 is not.
  const std::wstring name31(31, L'N'), name32(32, L'N');
  ReplacementMap longMap = {{name31, L"31"}};
  struct Row {
    const wchar_t* text;
    ScriptError error;
    const wchar_t* result;
  } rows[] = {
      {L"a '%MODULE%' b", ScriptError::None, L"a 'C:\\q\\Quorvel.dll' b"},
      {L"%module%%Module%", ScriptError::None, L"C:\\q\\Quorvel.dllC:\\q\\Quorvel.dll"},
      {L"%OTHER%", ScriptError::None, L"x"},
      {L"100%% sure", ScriptError::None, L"100% sure"},
      {L"%%%%", ScriptError::None, L"%%"},
      {L"no markers", ScriptError::None, L"no markers"},
      {L"%UNKNOWN%", ScriptError::Malformed, L""},
      {L"open %MODULE", ScriptError::Malformed, L""},
      {L"lone %", ScriptError::Malformed, L""},
  };
  for (const Row& r : rows) {
    std::wstring out;
    EXPECT_EQ(ExpandReplacements(r.text, map, out), r.error) << Narrow(r.text);
    // On an error the output text is left unchecked, so the empty results in the failing rows are
    // placeholders.
    if (r.error == ScriptError::None) {
      EXPECT_EQ(out, r.result) << Narrow(r.text);
    }
  }
  std::wstring out;
  EXPECT_EQ(ExpandReplacements(L"%" + name31 + L"%", longMap, out), ScriptError::None);
  EXPECT_EQ(out, L"31");
  // The long name is put into the map as well, so the error can come from its length and not from
  // a failed lookup.
  longMap.push_back({name32, L"32"});
  EXPECT_EQ(ExpandReplacements(L"%" + name32 + L"%", longMap, out), ScriptError::LongReplacement);
}

TEST(Replacements, QuoteInItemReadsBackVerbatim) {
  // A folder such as "O'Brien" must not end the quoted path early.
  std::wstring text;
  // Expansion and parsing are tested as a pair: whatever form the quote takes in the expanded
  // text, the parser must give back the single one.
  ASSERT_EQ(ExpandReplacements(L"HKCU { K = s '%MODULE%' }", {{L"MODULE", L"C:\\O'Brien\\q.dll"}}, text),
            ScriptError::None);
  Script s = MustParse(text);
  ASSERT_EQ(s.blocks.size(), 1u);
  ASSERT_EQ(s.blocks[0].keys.size(), 1u);
  EXPECT_EQ(s.blocks[0].keys[0].defaultValue, L"C:\\O'Brien\\q.dll");
}

TEST(Parse, TreeOfTheLanguage) {
  // The first block is laid out with CR LF and tabs, the second on one line with lower-case
  // keywords and an upper-case S, so layout and letter case are both shown not to matter.
  Script s = MustParse(
      L"HKEY_CLASSES_ROOT\r\n{\r\n\tNoRemove A\r\n\t{\r\n\t\tForceRemove {B} = s 'b text'\r\n"
      L"\t\t{\r\n\t\t\tval Name = s 'v'\r\n\t\t\t'Quoted key' = s 'it''s'\r\n\t\t}\r\n\t}\r\n"
      L"\tC\r\n}\r\nhkcu { noremove forceremove D { val 'Spaced name' = S '' } }");
  ASSERT_EQ(s.blocks.size(), 2u);
  EXPECT_EQ(s.blocks[0].root, RootKey::ClassesRoot);
  EXPECT_EQ(s.blocks[1].root, RootKey::CurrentUser);
  const auto& keys = s.blocks[0].keys;
  // The sizes are asserted before the elements are used, since indexing a shorter vector would be
  // undefined.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].name, L"A");
  EXPECT_TRUE(keys[0].noRemove);
  EXPECT_FALSE(keys[0].hasDefault);
  EXPECT_EQ(keys[1].name, L"C");
  EXPECT_FALSE(keys[1].noRemove);  // the reach of NoRemove is the walk's, not the tree's
  ASSERT_EQ(keys[0].subkeys.size(), 1u);
  const ScriptKey& b = keys[0].subkeys[0];
  EXPECT_EQ(b.name, L"{B}");
  EXPECT_TRUE(b.forceRemove);
  EXPECT_TRUE(b.hasDefault);
  EXPECT_EQ(b.defaultValue, L"b text");
  ASSERT_EQ(b.values.size(), 1u);
  EXPECT_EQ(b.values[0].name, L"Name");
  EXPECT_EQ(b.values[0].data, L"v");
  ASSERT_EQ(b.subkeys.size(), 1u);
  EXPECT_EQ(b.subkeys[0].name, L"Quoted key");
  // Two quotes inside quoted text stand for one.
  EXPECT_EQ(b.subkeys[0].defaultValue, L"it's");
  const ScriptKey& d = s.blocks[1].keys.at(0);
  EXPECT_TRUE(d.noRemove && d.forceRemove);
  ASSERT_EQ(d.values.size(), 1u);
  EXPECT_EQ(d.values[0].name, L"Spaced name");
  EXPECT_EQ(d.values[0].data, L"");
}

TEST(Parse, RootNames) {
  struct Row {
    const wchar_t* name;
    RootKey root;
  } rows[] = {
      {L"HKCR", RootKey::ClassesRoot},        {L"HKEY_CLASSES_ROOT", RootKey::ClassesRoot},
      {L"HKCU", RootKey::CurrentUser},        {L"HKEY_CURRENT_USER", RootKey::CurrentUser},
      {L"HKLM", RootKey::LocalMachine},       {L"HKEY_LOCAL_MACHINE", RootKey::LocalMachine},
      {L"HKU", RootKey::Users},               {L"HKEY_USERS", RootKey::Users},
      {L"HKCC", RootKey::CurrentConfig},      {L"HKEY_CURRENT_CONFIG", RootKey::CurrentConfig},
  };
  for (const Row& r : rows) {
    // A root needs a block, so the smallest script that shows its name is one with a single bare
    // key.
    Script s = MustParse(std::wstring(r.name) + L" { K }");
    ASSERT_EQ(s.blocks.size(), 1u) << Narrow(r.name);
    EXPECT_EQ(s.blocks[0].root, r.root) << Narrow(r.name);
  }
}

TEST(Parse, MalformedScripts) {
  const wchar_t* rows[] = {
      L"HKXX { K }",                    // unknown root
      L"{ K }",                         // block without a root
      L"HKCR K",                        // root without braces
      L"HKCR { K",                      // unterminated block
      L"HKCR { K { A }",                // unterminated nested block
      L"HKCR { K } }",                  // stray closing brace
      L"HKCR { K = 'text' }",           // missing type letter
      L"HKCR { K = d '5' }",            // a type this language does not have
      L"HKCR { K = s text }",           // unquoted value
      L"HKCR { K = s 'open }",          // unterminated quote
      L"HKCR { K = }",                  // nothing after "="
      L"HKCR { = s 'x' }",              // value without a key
      L"HKCR { val V = s 'x' }",        // val outside a key's block
      L"HKCR { K { val = s 'x' } }",    // val without a name
      L"HKCR { K { val V s 'x' } }",    // val without "="
      L"HKCR { K { val V = s } }",      // val without text
      L"HKCR { NoRemove }",             // mark without a key
      L"HKCR { ForceRemove { A } }",    // mark before a brace
      L"HKCR { '' }",                   // empty key name
      L"HKCR { K { } } HKCU",           // trailing root without block
  };
  for (const wchar_t* text : rows) {
    Script s;
    EXPECT_EQ(ParseScript(text, s), ScriptError::Malformed) << Narrow(text);
    // Blocks parsed before the error must not be handed out either: in the last row the HKCR block
    // is complete when the parser meets the HKCU without one.
    EXPECT_TRUE(s.blocks.empty()) << Narrow(text);
  }
}

TEST(Parse, EmptyScriptHasNoBlocks) {
  Script s = MustParse(L" \r\n\t");
  EXPECT_TRUE(s.blocks.empty());
}

// Checks the raw text before expansion, because parsing treats layout as mere white space and
// would not show a change in it.
TEST(DllScript, FileKeepsCrLfAndTabs) {
  const std::wstring raw = ReadRgs();
  ASSERT_FALSE(raw.empty());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == L'\n') {
      ASSERT_TRUE(i > 0 && raw[i - 1] == L'\r') << "bare LF at " << i;
    }
    // Looks at the first character of a line alone; spaces further in, as between words, are
    // allowed.
    if (raw[i] == L' ' && (i == 0 || raw[i - 1] == L'\n')) FAIL() << "space indentation at " << i;
  }
}

TEST(DllScript, RegisterMatchesEffectsTable) {
  FakeRegistry reg;
  ASSERT_EQ(RunScript(DllScript(), true, reg), ScriptError::None);
  EXPECT_EQ(reg.Dump(), Sorted(kRegistered));
  EXPECT_EQ(reg.open, 0) << "every opened key is closed";
}

TEST(DllScript, RegisterTwiceEqualsOnceAndReplacesClassKeys) {
  FakeRegistry reg;
  const Script s = DllScript();
  ASSERT_EQ(RunScript(s, true, reg), ScriptError::None);
  // Leftovers of an older registration inside the ForceRemove keys go away.
  FakeRegistry::Handle h = 0;
  // Plants a key the script does not name inside the class key, so it can vanish only if the
  // second run deletes that key's tree before building it again. The handle is not closed, so this
  // test makes no check of the open count.
  ASSERT_TRUE(reg.CreateKey(reinterpret_cast<FakeRegistry::Handle>(reg.Find(L"HKCR\\CLSID\\" QV_CLSID)),
                            L"Stale", h));
  reg.SetString(h, L"", L"old");
  ASSERT_EQ(RunScript(s, true, reg), ScriptError::None);
  EXPECT_EQ(reg.Dump(), Sorted(kRegistered));
}

TEST(DllScript, UnregisterMatchesEffectsTable) {
  FakeRegistry reg;
  const Script s = DllScript();
  ASSERT_EQ(RunScript(s, true, reg), ScriptError::None);
  ASSERT_EQ(RunScript(s, false, reg), ScriptError::None);
  EXPECT_EQ(reg.Dump(), Sorted(kUnregistered));
  EXPECT_EQ(reg.open, 0);
}

// Plays a user who adds an extension, stores a setting and deletes a listed extension between two
// registrations. The second run must restore the deleted one without clearing its siblings, and
// unregistering must remove just what the script names.
TEST(DllScript, UserExtensionsAndSettingsSurvive) {
  FakeRegistry reg;
  const Script s = DllScript();
  ASSERT_EQ(RunScript(s, true, reg), ScriptError::None);
  auto* ext = reg.Find(L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions");
  ASSERT_NE(ext, nullptr);
  FakeRegistry::Handle h = 0;
  reg.CreateKey(reinterpret_cast<FakeRegistry::Handle>(ext), L".tga", h);
  reg.SetString(reinterpret_cast<FakeRegistry::Handle>(reg.Find(L"HKCU\\Software\\Halvendor\\Quorvel")),
                L"xmax", L"200");
  // Erases straight from the map, which works because the name is already in folded form.
  ext->keys.erase(L".jpg");
  ASSERT_EQ(RunScript(s, true, reg), ScriptError::None);
  EXPECT_NE(reg.Find(L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.jpg"), nullptr) << "deleted one comes back";
  ASSERT_EQ(RunScript(s, false, reg), ScriptError::None);
  // The leftovers are those of a plain unregistration plus the user's two additions.
  std::vector<std::wstring> expected = kUnregistered;
  expected.push_back(L"HKCU\\Software\\Halvendor\\Quorvel\\Extentions\\.tga");
  expected.push_back(L"HKCU\\Software\\Halvendor\\Quorvel|xmax=200");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reg.Dump(), expected);
}

// In the fake, keys appear through CreateKey, so an empty dump shows that unregistering does not
// create the keys it looks for.
TEST(DllScript, UnregisterOnEmptyRegistryWritesNothing) {
  FakeRegistry reg;
  EXPECT_EQ(RunScript(DllScript(), false, reg), ScriptError::None);
  EXPECT_TRUE(reg.Dump().empty());
}

TEST(Walk, NoRemoveReachesLaterKeysOfItsBlockOnly) {
  FakeRegistry reg;
  const Script s = MustParse(
      L"HKCU { Before { Sub } NoRemove Marked { Inner } After { Sub2 } } "
      L"HKCU { Next }");
  ASSERT_EQ(RunScript(s, true, reg), ScriptError::None);
  ASSERT_EQ(RunScript(s, false, reg), ScriptError::None);
  // Before comes ahead of the mark and is deleted with Sub. Marked and its later sibling After
  // stay, but their subkeys Inner and Sub2 go, so the mark does not reach down. Next is in a new
  // block, where the mark no longer holds.
  EXPECT_EQ(reg.Dump(), (std::vector<std::wstring>{L"HKCU\\After", L"HKCU\\Marked"}));
}

TEST(Walk, UnregisterDeletesValValuesAndKeepsKeysWithForeignSubkeys) {
  FakeRegistry reg;
  // The keys are in separate blocks because NoRemove on K would otherwise cover Busy too, and Busy
  // would then stay for the wrong reason.
  const Script s = MustParse(L"HKCU { NoRemove K = s 'd' { val V = s 'x' } } HKCU { Busy { val W = s 'y' } }");
  ASSERT_EQ(RunScript(s, true, reg), ScriptError::None);
  FakeRegistry::Handle h = 0;
  reg.CreateKey(reinterpret_cast<FakeRegistry::Handle>(reg.Find(L"HKCU\\Busy")), L"Foreign", h);
  ASSERT_EQ(RunScript(s, false, reg), ScriptError::None);
  // V and W are gone although both keys remain. K keeps its default value, as unregistering
  // removes the val entries of a kept key but not its default.
  EXPECT_EQ(reg.Dump(), (std::vector<std::wstring>{L"HKCU\\Busy", L"HKCU\\Busy\\Foreign", L"HKCU\\K",
                                                   L"HKCU\\K|@=d"}));
}

// Each row fails at a different place in the second of three blocks. The first block stays
// registered, the third is not reached, and in the failing one Mine and Child are removed again
// while Software stays because of its NoRemove.
TEST(Walk, FailingBlockIsUndoneEarlierBlocksStay) {
  struct Row {
    const char* what;
    const wchar_t* secondBlock;
    ScriptError error;
  } rows[] = {
      {"backslash", L"HKCU { NoRemove Software { Mine { Child } 'a\\b' Later } }", ScriptError::BadKeyName},
      {"refused key", L"HKCU { NoRemove Software { Mine { Child } Refused Later } }", ScriptError::KeyFailed},
      {"refused nested", L"HKCU { NoRemove Software { Mine { Child { Refused } } } }", ScriptError::KeyFailed},
  };
  for (const Row& r : rows) {
    FakeRegistry reg;
    reg.refused.insert(L"Refused");
    const Script s = MustParse(std::wstring(L"HKCR { First } ") + r.secondBlock + L" HKLM { Third }");
    EXPECT_EQ(RunScript(s, true, reg), r.error) << r.what;
    EXPECT_EQ(reg.Dump(), (std::vector<std::wstring>{L"HKCR\\First", L"HKCU\\Software"})) << r.what;
    // The count must balance on the error path too, where the walk leaves from inside nested keys.
    EXPECT_EQ(reg.open, 0) << r.what;
  }
}

// Builds a real key b inside a, so that a walk which took the quoted name as a path would find and
// delete it. Both must survive, while Other, listed after the bad name, is deleted although the
// run reports an error.
TEST(Walk, UnregisterSkipsBackslashKeysAndReportsThem) {
  FakeRegistry reg;
  FakeRegistry::Handle a = 0, b = 0;
  reg.CreateKey(reg.Root(RootKey::CurrentUser), L"a", a);
  reg.CreateKey(a, L"b", b);
  reg.CreateKey(reg.Root(RootKey::CurrentUser), L"Other", b);
  const Script s = MustParse(L"HKCU { 'a\\b' Other }");
  EXPECT_EQ(RunScript(s, false, reg), ScriptError::BadKeyName);
  EXPECT_EQ(reg.Dump(), (std::vector<std::wstring>{L"HKCU\\a", L"HKCU\\a\\b"})) << "later keys still walked";
}
