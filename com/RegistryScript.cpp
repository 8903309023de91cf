/*
 * Turns script text into registry changes in three steps: ExpandReplacements fills in the percent
 * markers, ParseScript builds a tree of root blocks and keys, and RunScript walks it through a
 * RegistryBackend. Expansion works on raw text before tokens exist, so it doubles quotes that the
 * parser later folds back. Both walks recurse over the same tree; registering stops at the first
 * failure, while unregistering carries on and reports the first one at the end.
 */
#include "RegistryScript.h"

namespace qvcom {
namespace {

// Folds ASCII letters only, so matching does not depend on the locale; other letters must match
// exactly.
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; }

bool SameText(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return i == a.size() && !b[i];
}

bool SameText(const std::wstring& a, const std::wstring& b) { return SameText(a, b.c_str()); }

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

struct Token {
  enum Kind { End, Word, Quoted } kind = End;
  std::wstring text;

  // A quoted token never matches, so '}' or 'val' in quotes can serve as a key name.
  bool Is(const wchar_t* word) const { return kind == Word && SameText(text, word); }
};

class Parser {
public:
  explicit Parser(const std::wstring& text) : m_text(text) {}

  ScriptError Run(Script& out) {
    for (;;) {
      Token t;
      if (!Next(t)) return ScriptError::Malformed;
      if (t.kind == Token::End) return ScriptError::None;
      ScriptBlock block;
      if (!RootOf(t, block.root)) return ScriptError::Malformed;
      Token brace;
      if (!Next(brace) || !brace.Is(L"{")) return ScriptError::Malformed;
      if (!Keys(block.keys, nullptr)) return ScriptError::Malformed;
      out.blocks.push_back(std::move(block));
    }
  }

private:
  // Reads one whitespace-separated token; false on an unterminated quote.
  bool Next(Token& t) {
    while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
    t.text.clear();
    if (m_pos == m_text.size()) {
      t.kind = Token::End;
      return true;
    }
    if (m_text[m_pos] == L'\'') {
      t.kind = Token::Quoted;
      for (++m_pos;; ++m_pos) {
        if (m_pos == m_text.size()) return false;
        if (m_text[m_pos] == L'\'') {
          // Two quotes in a row are one literal quote: 'it''s' reads as it's. A single one ends
          // the token.
          if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == L'\'') {
            t.text += L'\'';
            ++m_pos;
            continue;
          }
          ++m_pos;
          return true;
        }
        t.text += m_text[m_pos];
      }
    }
    // A word runs to the next whitespace, so {guid} is one token and not a brace, and x=s would be
    // one word rather than an assignment.
    t.kind = Token::Word;
    while (m_pos < m_text.size() && !IsSpace(m_text[m_pos])) t.text += m_text[m_pos++];
    return true;
  }

  static bool RootOf(const Token& t, RootKey& root) {
    static const struct {
      const wchar_t* shortName;
      const wchar_t* longName;
      RootKey root;
    } kRoots[] = {
        {L"HKCR", L"HKEY_CLASSES_ROOT", RootKey::ClassesRoot},
        {L"HKCU", L"HKEY_CURRENT_USER", RootKey::CurrentUser},
        {L"HKLM", L"HKEY_LOCAL_MACHINE", RootKey::LocalMachine},
        {L"HKU", L"HKEY_USERS", RootKey::Users},
        {L"HKCC", L"HKEY_CURRENT_CONFIG", RootKey::CurrentConfig},
    };
    for (const auto& r : kRoots) {
      if (t.Is(r.shortName) || t.Is(r.longName)) {
        root = r.root;
        return true;
      }
    }
    return false;
  }

  // `= s 'text'`, the "=" already read.
  bool StringValue(std::wstring& data) {
    Token type, text;
    if (!Next(type) || !type.Is(L"s")) return false;
    if (!Next(text) || text.kind != Token::Quoted) return false;
    data = std::move(text.text);
    return true;
  }

  static bool IsPunctuation(const Token& t) { return t.Is(L"{") || t.Is(L"}") || t.Is(L"="); }

  // The entries of a block up to its closing brace. OWNER is the key whose
  // block this is (null for a root block), the only place `val` may appear.
  bool Keys(std::vector<ScriptKey>& keys, ScriptKey* owner) {
    for (;;) {
      Token t;
      if (!Next(t) || t.kind == Token::End) return false;
      if (t.Is(L"}")) return true;
      if (t.Is(L"val")) {
        if (!owner) return false;
        ScriptValue v;
        Token name, eq;
        if (!Next(name) || name.kind == Token::End || IsPunctuation(name)) return false;
        if (!Next(eq) || !eq.Is(L"=") || !StringValue(v.data)) return false;
        v.name = std::move(name.text);
        owner->values.push_back(std::move(v));
        continue;
      }
      ScriptKey key;
      // Modifiers may come in either order and may repeat. Each pass leaves t on the next token,
      // so after the loop t is the key name; a key really called NoRemove must be quoted.
      for (;;) {
        if (t.Is(L"NoRemove")) key.noRemove = true;
        else if (t.Is(L"ForceRemove")) key.forceRemove = true;
        else break;
        if (!Next(t)) return false;
      }
      if (t.kind == Token::End || IsPunctuation(t) || t.Is(L"val") || t.text.empty()) return false;
      key.name = std::move(t.text);

      // What follows the name: a default value, a block, or the next entry.
      std::size_t mark = m_pos;
      // Deciding takes one token of lookahead. For A = s 'x' B, mark moves behind 'x', B is read
      // and is no brace, and the position returns to mark so that B starts the next entry.
      Token after;
      if (!Next(after)) return false;
      if (after.Is(L"=")) {
        if (!StringValue(key.defaultValue)) return false;
        key.hasDefault = true;
        mark = m_pos;
        if (!Next(after)) return false;
      }
      if (after.Is(L"{")) {
        // The key is still a local here, so the owner pointer stays valid while the nested block
        // adds values to it; it moves into keys only afterwards.
        if (!Keys(key.subkeys, &key)) return false;
      } else {
        m_pos = mark;  // not ours: the next entry or the closing brace
      }
      keys.push_back(std::move(key));
    }
  }

  const std::wstring& m_text;
  std::size_t m_pos = 0;
};

// Closes a backend key on every path.
class KeyHolder {
public:
  KeyHolder(RegistryBackend& r, RegistryBackend::Handle h) : m_r(r), m_h(h) {}
  ~KeyHolder() { m_r.CloseKey(m_h); }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

private:
  RegistryBackend& m_r;
  RegistryBackend::Handle m_h;
};

bool HasBackslash(const std::wstring& name) { return name.find(L'\\') != std::wstring::npos; }

ScriptError RegisterKeys(RegistryBackend& r, RegistryBackend::Handle parent,
                         const std::vector<ScriptKey>& keys) {
  for (const ScriptKey& k : keys) {
    // A backslash would reach a key other than the one the script names.
    if (HasBackslash(k.name)) return ScriptError::BadKeyName;
    // Must come before CreateKey, or it would delete the key just made. Old values and subkeys are
    // gone before new ones are written.
    if (k.forceRemove) r.DeleteTree(parent, k.name);
    RegistryBackend::Handle h = 0;
    if (!r.CreateKey(parent, k.name, h)) return ScriptError::KeyFailed;
    KeyHolder hold(r, h);
    if (k.hasDefault && !r.SetString(h, std::wstring(), k.defaultValue)) return ScriptError::KeyFailed;
    for (const ScriptValue& v : k.values)
      if (!r.SetString(h, v.name, v.data)) return ScriptError::KeyFailed;
    ScriptError e = RegisterKeys(r, h, k.subkeys);
    if (e != ScriptError::None) return e;
  }
  return ScriptError::None;
}

ScriptError UnregisterKeys(RegistryBackend& r, RegistryBackend::Handle parent,
                           const std::vector<ScriptKey>& keys) {
  ScriptError first = ScriptError::None;
  bool noRemove = false;  // once marked, the rest of the block is kept too
  for (const ScriptKey& k : keys) {
    // The mark is local to this call. In a block with A, NoRemove B and C, key A may be deleted, B
    // and C are kept, and the subkeys of B start unmarked again.
    noRemove = noRemove || k.noRemove;
    if (HasBackslash(k.name)) {
      if (first == ScriptError::None) first = ScriptError::BadKeyName;
      continue;
    }
    RegistryBackend::Handle h = 0;
    if (!r.OpenKey(parent, k.name, h)) continue;  // nothing registered here
    // Subkeys are handled first, because a key that still has some is kept. Emptiness is asked
    // while the key is open, and the inner scope closes it before DeleteKey. Only subkeys count:
    // values left in the key go with it.
    bool empty;
    {
      KeyHolder hold(r, h);
      for (const ScriptValue& v : k.values) r.DeleteValue(h, v.name);
      ScriptError e = UnregisterKeys(r, h, k.subkeys);
      if (first == ScriptError::None) first = e;
      empty = !r.HasSubkeys(h);
    }
    if (empty && !noRemove) r.DeleteKey(parent, k.name);
  }
  return first;
}

}  // namespace

ScriptError ExpandReplacements(const std::wstring& text, const ReplacementMap& map,
                               std::wstring& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      out += text[i];
      continue;
    }
    const std::size_t close = text.find(L'%', i + 1);
    if (close == std::wstring::npos) return ScriptError::Malformed;
    const std::wstring name = text.substr(i + 1, close - i - 1);
    i = close;
    if (name.empty()) {
      out += L'%';
      continue;
    }
    if (name.size() > kMaxReplacementName) return ScriptError::LongReplacement;
    const std::wstring* item = nullptr;
    // The loop runs to the end, so the last entry wins when names repeat.
    for (const auto& entry : map)
      if (SameText(entry.first, name)) item = &entry.second;
    if (!item) return ScriptError::Malformed;
    // The text is copied without another scan, so a percent sign inside it starts no marker. With
    // its quote doubled, Bob's becomes Bob''s, which the parser reads back as Bob's.
    for (wchar_t c : *item) {
      if (c == L'\'') out += L'\'';
      out += c;
    }
  }
  return ScriptError::None;
}

ScriptError ParseScript(const std::wstring& text, Script& out) {
  out.blocks.clear();
  ScriptError e = Parser(text).Run(out);
  // Blocks read before the error are dropped, so a failed parse leaves no partial script to run.
  if (e != ScriptError::None) out.blocks.clear();
  return e;
}

ScriptError RunScript(const Script& script, bool reg, RegistryBackend& registry) {
  ScriptError first = ScriptError::None;
  for (const ScriptBlock& b : script.blocks) {
    const RegistryBackend::Handle root = registry.Root(b.root);
    if (reg) {
      ScriptError e = RegisterKeys(registry, root, b.keys);
      if (e != ScriptError::None) {
        // The undo's own result is ignored, so the caller gets the failure that caused it. Keys
        // the failed walk never reached may not exist; those fail to open and are passed over.
        UnregisterKeys(registry, root, b.keys);
        return e;
      }
    } else {
      ScriptError e = UnregisterKeys(registry, root, b.keys);
      if (first == ScriptError::None) first = e;
    }
  }
  return first;
}

}  // namespace qvcom
