/*
 * Resolves the HarfBuzz and FriBidi entry points at run time into two tables of function pointers.
 * Each accessor fills its table on the first call, inside the initialiser of a function-local
 * static, so concurrent first callers wait for one load and later calls only read the stored
 * pointer. A failed load is remembered as well: it is reported once on stderr and not tried again.
 */
#include "platform/gdi/ShapingLibraries.h"

#include <cstdio>

#include "platform/rtl/LateLibrary.h"

namespace gdi {

namespace {

// Said once per library, at its first (and only) load: without it the text looks merely wrong.
void SayMissing(const TLateLibrary& lib, const char* consequence, const char* package) {
  std::fprintf(stderr, "tarnwick: %s; %s (the package %s installs it)\n", lib.Error().c_str(), consequence,
               package);
}

}  // namespace

const HarfBuzzApi* HarfBuzz() {
  static const HarfBuzzApi* const api = []() -> const HarfBuzzApi* {
    // Static, since its address outlives the lambda; a slot with no bind line below would stay
    // null, and callers test only the table pointer.
    static HarfBuzzApi a;
    TLateLibrary lib(TARNWICK_HARFBUZZ_LIBRARY);
// One name serves as both field and symbol: shape binds a.shape to hb_shape, so fields must keep
// the library's names without the prefix.
#define TARNWICK_HB_BIND(slot) lib.Bind(a.slot, TARNWICK_ENTRY_NAME(hb_##slot))
    TARNWICK_HB_BIND(blob_create_from_file_or_fail);
    TARNWICK_HB_BIND(blob_destroy);
    TARNWICK_HB_BIND(face_create);
    TARNWICK_HB_BIND(face_destroy);
    TARNWICK_HB_BIND(font_create);
    TARNWICK_HB_BIND(font_create_sub_font);
    TARNWICK_HB_BIND(font_destroy);
    TARNWICK_HB_BIND(font_set_scale);
    TARNWICK_HB_BIND(font_set_funcs);
    TARNWICK_HB_BIND(font_funcs_create);
    TARNWICK_HB_BIND(font_funcs_set_glyph_h_advance_func);
    TARNWICK_HB_BIND(font_funcs_set_glyph_h_advances_func);
    TARNWICK_HB_BIND(font_funcs_make_immutable);
    TARNWICK_HB_BIND(buffer_create);
    TARNWICK_HB_BIND(buffer_clear_contents);
    TARNWICK_HB_BIND(buffer_add_utf8);
    TARNWICK_HB_BIND(buffer_set_direction);
    TARNWICK_HB_BIND(buffer_set_script);
    TARNWICK_HB_BIND(buffer_set_language);
    TARNWICK_HB_BIND(buffer_get_length);
    TARNWICK_HB_BIND(buffer_get_glyph_infos);
    TARNWICK_HB_BIND(buffer_get_glyph_positions);
    TARNWICK_HB_BIND(language_get_default);
    TARNWICK_HB_BIND(shape);
    TARNWICK_HB_BIND(unicode_funcs_get_default);
    TARNWICK_HB_BIND(unicode_script);
    TARNWICK_HB_BIND(unicode_general_category);
    TARNWICK_HB_BIND(font_get_face);
    TARNWICK_HB_BIND(set_create);
    TARNWICK_HB_BIND(set_destroy);
    TARNWICK_HB_BIND(set_add);
    TARNWICK_HB_BIND(set_add_range);
    TARNWICK_HB_BIND(set_del);
    TARNWICK_HB_BIND(set_has);
    TARNWICK_HB_BIND(set_clear);
    TARNWICK_HB_BIND(set_is_empty);
    TARNWICK_HB_BIND(set_union);
    TARNWICK_HB_BIND(set_intersect);
    TARNWICK_HB_BIND(ot_layout_table_get_lookup_count);
    TARNWICK_HB_BIND(ot_layout_lookup_collect_glyphs);
    TARNWICK_HB_BIND(ot_layout_lookups_substitute_closure);
#undef TARNWICK_HB_BIND
    lib.CloseIfFailed();
    // Asked after the last bind, so callers get the table whole or not at all.
    if (!lib.Loaded())
      SayMissing(lib, "text in right-to-left and joining scripts is drawn unshaped, in stored order",
                 "libharfbuzz0b");
    return lib.Loaded() ? &a : nullptr;
  }();
  return api;
}

// Loaded apart from HarfBuzz, so either can be absent alone.
const FriBidiApi* FriBidi() {
  static const FriBidiApi* const api = []() -> const FriBidiApi* {
    static FriBidiApi a;
    TLateLibrary lib(TARNWICK_FRIBIDI_LIBRARY);
#define TARNWICK_FRIBIDI_BIND(slot) lib.Bind(a.slot, TARNWICK_ENTRY_NAME(fribidi_##slot))
    TARNWICK_FRIBIDI_BIND(get_bidi_type);
    TARNWICK_FRIBIDI_BIND(get_bidi_types);
    TARNWICK_FRIBIDI_BIND(get_bracket_types);
    TARNWICK_FRIBIDI_BIND(get_par_embedding_levels_ex);
#undef TARNWICK_FRIBIDI_BIND
    lib.CloseIfFailed();
    if (!lib.Loaded()) SayMissing(lib, "right-to-left text is drawn in stored order", "libfribidi0");
    // On nullptr ShapeSegment gives every character level 0, even for right-to-left paragraphs,
    // and HarfBuzz still shapes the runs.
    return lib.Loaded() ? &a : nullptr;
  }();
  return api;
}

}  // namespace gdi
