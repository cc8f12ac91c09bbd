#pragma once
// HarfBuzz (shaping runs of text into positioned glyphs) and FriBidi (the
// bidirectional algorithm's levels), loaded at the first text that needs them:
// a run that draws only simple left-to-right text never loads them, nor the
// libraries HarfBuzz brings along. Each table is nullptr when its library
// cannot be loaded; text is then drawn unshaped (and in stored order without
// FriBidi).
// Design: docs/text-layout.md.

#include <fribidi.h>
#include <hb-ot.h>
#include <hb.h>

namespace gdi {

struct HarfBuzzApi {
  decltype(&hb_blob_create_from_file_or_fail) blob_create_from_file_or_fail;
  decltype(&hb_blob_destroy) blob_destroy;
  decltype(&hb_face_create) face_create;
  decltype(&hb_face_destroy) face_destroy;
  decltype(&hb_font_create) font_create;
  decltype(&hb_font_create_sub_font) font_create_sub_font;
  decltype(&hb_font_destroy) font_destroy;
  decltype(&hb_font_set_scale) font_set_scale;
  decltype(&hb_font_set_funcs) font_set_funcs;
  decltype(&hb_font_funcs_create) font_funcs_create;
  decltype(&hb_font_funcs_set_glyph_h_advance_func) font_funcs_set_glyph_h_advance_func;
  decltype(&hb_font_funcs_set_glyph_h_advances_func) font_funcs_set_glyph_h_advances_func;
  decltype(&hb_font_funcs_make_immutable) font_funcs_make_immutable;
  decltype(&hb_buffer_create) buffer_create;
  decltype(&hb_buffer_clear_contents) buffer_clear_contents;
  decltype(&hb_buffer_add_utf8) buffer_add_utf8;
  decltype(&hb_buffer_set_direction) buffer_set_direction;
  decltype(&hb_buffer_set_script) buffer_set_script;
  decltype(&hb_buffer_set_language) buffer_set_language;
  decltype(&hb_buffer_get_length) buffer_get_length;
  decltype(&hb_buffer_get_glyph_infos) buffer_get_glyph_infos;
  decltype(&hb_buffer_get_glyph_positions) buffer_get_glyph_positions;
  decltype(&hb_language_get_default) language_get_default;
  decltype(&hb_shape) shape;
  decltype(&hb_unicode_funcs_get_default) unicode_funcs_get_default;
  decltype(&hb_unicode_script) unicode_script;
  decltype(&hb_unicode_general_category) unicode_general_category;
  decltype(&hb_font_get_face) font_get_face;
  decltype(&hb_set_create) set_create;
  decltype(&hb_set_destroy) set_destroy;
  decltype(&hb_set_add) set_add;
  decltype(&hb_set_add_range) set_add_range;
  decltype(&hb_set_del) set_del;
  decltype(&hb_set_has) set_has;
  decltype(&hb_set_clear) set_clear;
  decltype(&hb_set_is_empty) set_is_empty;
  decltype(&hb_set_union) set_union;
  decltype(&hb_set_intersect) set_intersect;
  decltype(&hb_ot_layout_table_get_lookup_count) ot_layout_table_get_lookup_count;
  decltype(&hb_ot_layout_lookup_collect_glyphs) ot_layout_lookup_collect_glyphs;
  decltype(&hb_ot_layout_lookups_substitute_closure) ot_layout_lookups_substitute_closure;
};

struct FriBidiApi {
  decltype(&fribidi_get_bidi_type) get_bidi_type;
  decltype(&fribidi_get_bidi_types) get_bidi_types;
  decltype(&fribidi_get_bracket_types) get_bracket_types;
  decltype(&fribidi_get_par_embedding_levels_ex) get_par_embedding_levels_ex;
};

const HarfBuzzApi* HarfBuzz();
const FriBidiApi* FriBidi();

}  // namespace gdi
