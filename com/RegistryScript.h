// The registration-script language: replacement of %NAME% markers, the
// parser that turns a script into a tree of root blocks and keys, and the
// walk that registers or unregisters that tree through a registry backend.
// Portable: the Windows registrar (Registrar.h) supplies the real registry.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {guid} = s 'Description'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvcom {

enum class ScriptError {
  None,
  Malformed,        // syntax error, unknown root or replacement name
  LongReplacement,  // a name between percent signs longer than 31 characters
  BadKeyName,       // a key name holding a backslash
  KeyFailed,        // a key could not be opened or created, or a value written
};

// Longest name allowed between two percent signs.
constexpr std::size_t kMaxReplacementName = 31;

// Name → text pairs; names match ignoring case.
using ReplacementMap = std::vector<std::pair<std::wstring, std::wstring>>;

// Replaces every %NAME% of TEXT by its entry and every %% by one percent sign.
// A replacement text is inserted so that it reads back verbatim inside a
// quoted string (its single quotes are doubled).
ScriptError ExpandReplacements(const std::wstring& text, const ReplacementMap& map,
                               std::wstring& out);

enum class RootKey { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

struct ScriptValue {
  std::wstring name;
  std::wstring data;  // REG_SZ
};

struct ScriptKey {
  std::wstring name;
  bool noRemove = false;     // as written; its reach is the walk's business
  bool forceRemove = false;
  bool hasDefault = false;
  std::wstring defaultValue;  // REG_SZ
  std::vector<ScriptValue> values;  // `val` lines
  std::vector<ScriptKey> subkeys;
};

struct ScriptBlock {
  RootKey root;
  std::vector<ScriptKey> keys;
};

struct Script {
  std::vector<ScriptBlock> blocks;
};

// Parses an expanded script. Whitespace separates tokens and carries no other
// meaning; a quoted token may hold anything, '' standing for one quote.
ScriptError ParseScript(const std::wstring& text, Script& out);

// The registry as the walk sees it. Handles are opaque; 0 is never a valid one.
class RegistryBackend {
public:
  using Handle = std::uintptr_t;
  virtual ~RegistryBackend() = default;
  virtual Handle Root(RootKey root) = 0;
  virtual bool OpenKey(Handle parent, const std::wstring& name, Handle& key) = 0;
  virtual bool CreateKey(Handle parent, const std::wstring& name, Handle& key) = 0;
  virtual void CloseKey(Handle key) = 0;
  // Deletes the key with its whole subtree; an absent key is no failure.
  virtual void DeleteTree(Handle parent, const std::wstring& name) = 0;
  // Deletes a key that has no subkeys.
  virtual void DeleteKey(Handle parent, const std::wstring& name) = 0;
  virtual bool HasSubkeys(Handle key) = 0;
  // An empty NAME is the key's default value.
  virtual bool SetString(Handle key, const std::wstring& name, const std::wstring& data) = 0;
  virtual void DeleteValue(Handle key, const std::wstring& name) = 0;
};

// Register mode: every key is opened or created, ForceRemove keys deleted
// with their subtree first, values written. A block that fails is walked
// again in unregister mode to undo it, and its failure returned; the blocks
// before it stay registered.
// Unregister mode: `val` values are deleted by name, and a key is deleted
// when its block is done, it has no subkeys left and no NoRemove mark reaches
// it. A NoRemove mark reaches its own key and every key after it in the same
// block. Every block is walked; the first failure is returned.
ScriptError RunScript(const Script& script, bool reg, RegistryBackend& registry);

}  // namespace qvcom
