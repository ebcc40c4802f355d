#pragma once

// The built-in (Russian) texts of the message catalogue, kept apart from the
// lookup code so that a translator can read them in one place. UTF-8 in the
// source; converted once when the catalogue is first used.
namespace qv::core::builtin {

struct CatalogueText
{
    const char *name;
    const char *text; // UTF-8
};

// In alphabetical order of the names (as the language files list them).
extern const CatalogueText kCatalogueTexts[];
extern const int kCatalogueTextCount;

// The language identifier of the built-in texts (Russian).
inline constexpr unsigned short kBuiltInLanguageId = 1049;

} // namespace qv::core::builtin
