// The scene language's vocabulary: every token id with its text, in one
// table. The same list yields the TokenId constants, the Reserved_Words rows
// that the token reader enters as symbol level 0, the texts that messages
// print for token ids, and the category of every id. Rows whose text is no
// word (identifier kinds, constants, punctuation, End of File) name token
// kinds; their texts hold characters that no word can hold, so input never
// matches them.
//
// Five ids have two spellings (QEL_SPELLING rows); the first row of an id is
// the text printed for it. Ids 90, 128, 224, 284 and 364 have no row.
#ifndef QEL_PARSER_RESERVEDWORDS_H
#define QEL_PARSER_RESERVEDWORDS_H

#include <cstdint>

// QEL_WORD(constant, id, text) and QEL_SPELLING(constant, id, text), in
// stored order.
#define QEL_RESERVED_WORD_TABLE(QEL_WORD, QEL_SPELLING)                                                                \
    QEL_WORD(ABS_TOKEN, 0, "abs")                                                                                      \
    QEL_WORD(ATAN_TOKEN, 1, "atan")                                                                                    \
    QEL_WORD(ATAN2_TOKEN, 2, "atan2")                                                                                  \
    QEL_WORD(CEIL_TOKEN, 3, "ceil")                                                                                    \
    QEL_WORD(CLOCK_ON_TOKEN, 4, "clock_on")                                                                            \
    QEL_WORD(CLOCK_TOKEN, 5, "clock")                                                                                  \
    QEL_WORD(COS_TOKEN, 6, "cos")                                                                                      \
    QEL_WORD(DEGREES_TOKEN, 7, "degrees")                                                                              \
    QEL_WORD(DIV_TOKEN, 8, "div")                                                                                      \
    QEL_WORD(EXP_TOKEN, 9, "exp")                                                                                      \
    QEL_WORD(FLOAT_IDENTIFIER_TOKEN, 10, "float identifier")                                                           \
    QEL_WORD(FLOAT_CONSTANT_TOKEN, 11, "float constant")                                                               \
    QEL_WORD(FLOOR_TOKEN, 12, "floor")                                                                                 \
    QEL_WORD(INSIDE_TOKEN, 13, "inside")                                                                               \
    QEL_WORD(INT_TOKEN, 14, "int")                                                                                     \
    QEL_WORD(LN_TOKEN, 15, "ln")                                                                                       \
    QEL_WORD(LOG_TOKEN, 16, "log")                                                                                     \
    QEL_WORD(MAX_TOKEN, 17, "max")                                                                                     \
    QEL_WORD(MIN_TOKEN, 18, "min")                                                                                     \
    QEL_WORD(MOD_TOKEN, 19, "mod")                                                                                     \
    QEL_WORD(NOW_TOKEN, 20, "now")                                                                                     \
    QEL_WORD(PI_TOKEN, 21, "pi")                                                                                       \
    QEL_WORD(POW_TOKEN, 22, "pow")                                                                                     \
    QEL_WORD(RADIANS_TOKEN, 23, "radians")                                                                             \
    QEL_WORD(SELECT_TOKEN, 24, "select")                                                                               \
    QEL_WORD(SIN_TOKEN, 25, "sin")                                                                                     \
    QEL_WORD(SQRT_TOKEN, 26, "sqrt")                                                                                   \
    QEL_WORD(VDOT_TOKEN, 27, "vdot")                                                                                   \
    QEL_WORD(VLENGTH_TOKEN, 28, "vlength")                                                                             \
    QEL_WORD(VERSION_TOKEN, 29, "version")                                                                             \
    QEL_WORD(ON_TOKEN, 30, "on")                                                                                       \
    QEL_WORD(OFF_TOKEN, 31, "off")                                                                                     \
    QEL_WORD(TRUE_TOKEN, 32, "true")                                                                                   \
    QEL_WORD(FALSE_TOKEN, 33, "false")                                                                                 \
    QEL_WORD(YES_TOKEN, 34, "yes")                                                                                     \
    QEL_WORD(NO_TOKEN, 35, "no")                                                                                       \
    QEL_WORD(ACOS_TOKEN, 36, "acos")                                                                                   \
    QEL_WORD(ASIN_TOKEN, 37, "asin")                                                                                   \
    QEL_WORD(TAN_TOKEN, 38, "tan")                                                                                     \
    QEL_WORD(ASC_TOKEN, 39, "asc")                                                                                     \
    QEL_WORD(STRLEN_TOKEN, 40, "strlen")                                                                               \
    QEL_WORD(VAL_TOKEN, 41, "val")                                                                                     \
    QEL_WORD(FILE_EXISTS_TOKEN, 42, "file_exists")                                                                     \
    QEL_WORD(STRCMP_TOKEN, 43, "strcmp")                                                                               \
    QEL_WORD(SEED_TOKEN, 44, "seed")                                                                                   \
    QEL_WORD(RAND_TOKEN, 45, "rand")                                                                                   \
    QEL_WORD(DIMENSIONS_TOKEN, 46, "dimensions")                                                                       \
    QEL_WORD(DIMENSION_SIZE_TOKEN, 47, "dimension_size")                                                               \
    QEL_WORD(DEFINED_TOKEN, 48, "defined")                                                                             \
    QEL_WORD(COSH_TOKEN, 49, "cosh")                                                                                   \
    QEL_WORD(SINH_TOKEN, 50, "sinh")                                                                                   \
    QEL_WORD(TANH_TOKEN, 51, "tanh")                                                                                   \
    QEL_WORD(ATANH_TOKEN, 52, "atanh")                                                                                 \
    QEL_WORD(ACOSH_TOKEN, 53, "acosh")                                                                                 \
    QEL_WORD(ASINH_TOKEN, 54, "asinh")                                                                                 \
    QEL_WORD(SUM_TOKEN, 55, "sum")                                                                                     \
    QEL_WORD(PROD_TOKEN, 56, "prod")                                                                                   \
    QEL_WORD(BITWISE_AND_TOKEN, 57, "bitwise_and")                                                                     \
    QEL_WORD(BITWISE_XOR_TOKEN, 58, "bitwise_xor")                                                                     \
    QEL_WORD(BITWISE_OR_TOKEN, 59, "bitwise_or")                                                                       \
    QEL_WORD(FLOAT_FUNCTION_TOKEN, 60, "float function")                                                               \
    QEL_WORD(VAXIS_ROTATE_TOKEN, 61, "vaxis_rotate")                                                                   \
    QEL_WORD(VCROSS_TOKEN, 62, "vcross")                                                                               \
    QEL_WORD(VECTOR_IDENTIFIER_TOKEN, 63, "vector identifier")                                                         \
    QEL_WORD(VNORMALIZE_TOKEN, 64, "vnormalize")                                                                       \
    QEL_WORD(VROTATE_TOKEN, 65, "vrotate")                                                                             \
    QEL_WORD(VTURBULENCE_TOKEN, 66, "vturbulence")                                                                     \
    QEL_WORD(X_TOKEN, 67, "x")                                                                                         \
    QEL_WORD(Y_TOKEN, 68, "y")                                                                                         \
    QEL_WORD(Z_TOKEN, 69, "z")                                                                                         \
    QEL_WORD(TRACE_TOKEN, 70, "trace")                                                                                 \
    QEL_WORD(MIN_EXTENT_TOKEN, 71, "min_extent")                                                                       \
    QEL_WORD(MAX_EXTENT_TOKEN, 72, "max_extent")                                                                       \
    QEL_WORD(VECTOR_FUNCTION_TOKEN, 73, "vector function")                                                             \
    QEL_WORD(ALPHA_TOKEN, 74, "alpha")                                                                                 \
    QEL_WORD(BLUE_TOKEN, 75, "blue")                                                                                   \
    QEL_WORD(FILTER_TOKEN, 76, "filter")                                                                               \
    QEL_WORD(TRANSMIT_TOKEN, 77, "transmit")                                                                           \
    QEL_WORD(GRAY_TOKEN, 78, "gray")                                                                                   \
    QEL_WORD(GREEN_TOKEN, 79, "green")                                                                                 \
    QEL_WORD(RED_TOKEN, 80, "red")                                                                                     \
    QEL_WORD(RGBF_TOKEN, 81, "rgbf")                                                                                   \
    QEL_WORD(RGBFT_TOKEN, 82, "rgbft")                                                                                 \
    QEL_WORD(RGBT_TOKEN, 83, "rgbt")                                                                                   \
    QEL_WORD(RGB_TOKEN, 84, "rgb")                                                                                     \
    QEL_WORD(SRGBF_TOKEN, 85, "srgbf")                                                                                 \
    QEL_WORD(SRGBFT_TOKEN, 86, "srgbft")                                                                               \
    QEL_WORD(SRGBT_TOKEN, 87, "srgbt")                                                                                 \
    QEL_WORD(SRGB_TOKEN, 88, "srgb")                                                                                   \
    QEL_WORD(COLOR_KEYWORD_TOKEN, 89, "color keyword")                                                                 \
    QEL_WORD(COLOR_TOKEN, 91, "color")                                                                                 \
    QEL_SPELLING(COLOR_TOKEN, 91, "colour")                                                                            \
    QEL_WORD(COLOUR_IDENTIFIER_TOKEN, 92, "colour identifier")                                                         \
    QEL_WORD(CHARSET_TOKEN, 93, "charset")                                                                             \
    QEL_WORD(ASCII_TOKEN, 94, "ascii")                                                                                 \
    QEL_WORD(UTF8_TOKEN, 95, "utf8")                                                                                   \
    QEL_WORD(ADAPTIVE_TOKEN, 96, "adaptive")                                                                           \
    QEL_WORD(AGATE_TOKEN, 97, "agate")                                                                                 \
    QEL_WORD(ALBEDO_TOKEN, 98, "albedo")                                                                               \
    QEL_WORD(ALL_TOKEN, 99, "all")                                                                                     \
    QEL_WORD(ALTITUDE_TOKEN, 100, "altitude")                                                                          \
    QEL_WORD(AMBIENT_TOKEN, 101, "ambient")                                                                            \
    QEL_WORD(AMPERSAND_TOKEN, 102, "&")                                                                                \
    QEL_WORD(ANISOTROPY_TOKEN, 103, "anisotropy")                                                                      \
    QEL_WORD(AREA_LIGHT_TOKEN, 104, "area_light")                                                                      \
    QEL_WORD(AT_TOKEN, 105, "@")                                                                                       \
    QEL_WORD(BACK_QUOTE_TOKEN, 106, "`")                                                                               \
    QEL_WORD(BACK_SLASH_TOKEN, 107, "\\")                                                                              \
    QEL_WORD(BAR_TOKEN, 108, "|")                                                                                      \
    QEL_WORD(BICUBIC_PATCH_TOKEN, 109, "bicubic_patch")                                                                \
    QEL_WORD(BLEND_GAMMA_TOKEN, 110, "blend_gamma")                                                                    \
    QEL_WORD(BLEND_MODE_TOKEN, 111, "blend_mode")                                                                      \
    QEL_WORD(BLOB_TOKEN, 112, "blob")                                                                                  \
    QEL_WORD(BOKEH_TOKEN, 113, "bokeh")                                                                                \
    QEL_WORD(BOUNDED_BY_TOKEN, 114, "bounded_by")                                                                      \
    QEL_WORD(BOX_TOKEN, 115, "box")                                                                                    \
    QEL_WORD(BOZO_TOKEN, 116, "bozo")                                                                                  \
    QEL_WORD(BRICK_TOKEN, 117, "brick")                                                                                \
    QEL_WORD(BRILLIANCE_TOKEN, 118, "brilliance")                                                                      \
    QEL_WORD(BUMPS_TOKEN, 119, "bumps")                                                                                \
    QEL_WORD(BUMP_MAP_TOKEN, 120, "bump_map")                                                                          \
    QEL_WORD(BUMP_SIZE_TOKEN, 121, "bump_size")                                                                        \
    QEL_WORD(CAMERA_IDENTIFIER_TOKEN, 122, "camera identifier")                                                        \
    QEL_WORD(CAMERA_TOKEN, 123, "camera")                                                                              \
    QEL_WORD(CELLS_TOKEN, 124, "cells")                                                                                \
    QEL_WORD(CHECKER_TOKEN, 125, "checker")                                                                            \
    QEL_WORD(CLIPPED_BY_TOKEN, 126, "clipped_by")                                                                      \
    QEL_WORD(COLON_TOKEN, 127, ":")                                                                                    \
    QEL_WORD(COLOUR_MAP_IDENTIFIER_TOKEN, 129, "colour map identifier")                                                \
    QEL_WORD(COLOR_MAP_TOKEN, 130, "color_map")                                                                        \
    QEL_SPELLING(COLOR_MAP_TOKEN, 130, "colour_map")                                                                   \
    QEL_WORD(COMMA_TOKEN, 131, ", ")                                                                                   \
    QEL_WORD(COMPONENT_TOKEN, 132, "component")                                                                        \
    QEL_WORD(COMPOSITE_TOKEN, 133, "composite")                                                                        \
    QEL_WORD(CONE_TOKEN, 134, "cone")                                                                                  \
    QEL_WORD(CRAND_TOKEN, 135, "crand")                                                                                \
    QEL_WORD(CUBIC_TOKEN, 136, "cubic")                                                                                \
    QEL_WORD(CYLINDER_TOKEN, 137, "cylinder")                                                                          \
    QEL_WORD(DASH_TOKEN, 138, "-")                                                                                     \
    QEL_WORD(DATETIME_TOKEN, 139, "datetime")                                                                          \
    QEL_WORD(DECLARE_TOKEN, 140, "declare")                                                                            \
    QEL_WORD(DEFAULT_TOKEN, 141, "default")                                                                            \
    QEL_WORD(DENTS_TOKEN, 142, "dents")                                                                                \
    QEL_WORD(DEPRECATED_TOKEN, 143, "deprecated")                                                                      \
    QEL_WORD(DIFFERENCE_TOKEN, 144, "difference")                                                                      \
    QEL_WORD(DIFFUSE_TOKEN, 145, "diffuse")                                                                            \
    QEL_WORD(DIRECTION_TOKEN, 146, "direction")                                                                        \
    QEL_WORD(DISC_TOKEN, 147, "disc")                                                                                  \
    QEL_WORD(DISTANCE_TOKEN, 148, "distance")                                                                          \
    QEL_WORD(DOLLAR_TOKEN, 149, "$")                                                                                   \
    QEL_WORD(DUMMY_SYMBOL_TOKEN, 150, "dummy symbol")                                                                  \
    QEL_WORD(END_OF_FILE_TOKEN, 151, "End of File")                                                                    \
    QEL_WORD(EQUALS_TOKEN, 152, "=")                                                                                   \
    QEL_WORD(EXCLAMATION_TOKEN, 153, "!")                                                                              \
    QEL_WORD(EXPONENT_TOKEN, 154, "exponent")                                                                          \
    QEL_WORD(FALLOFF_TOKEN, 155, "falloff")                                                                            \
    QEL_WORD(FINISH_IDENTIFIER_TOKEN, 156, "finish identifier")                                                        \
    QEL_WORD(FINISH_TOKEN, 157, "finish")                                                                              \
    QEL_WORD(FLATNESS_TOKEN, 158, "flatness")                                                                          \
    QEL_WORD(FOG_TOKEN, 159, "fog")                                                                                    \
    QEL_WORD(FREQUENCY_TOKEN, 160, "frequency")                                                                        \
    QEL_WORD(FRESNEL_TOKEN, 161, "fresnel")                                                                            \
    QEL_WORD(GAMMA_TOKEN, 162, "gamma")                                                                                \
    QEL_WORD(GIF_TOKEN, 163, "gif")                                                                                    \
    QEL_WORD(GRADIENT_TOKEN, 164, "gradient")                                                                          \
    QEL_WORD(GRANITE_TOKEN, 165, "granite")                                                                            \
    QEL_WORD(HASH_TOKEN, 166, "#")                                                                                     \
    QEL_WORD(HAT_TOKEN, 167, "^")                                                                                      \
    QEL_WORD(HEIGHT_FIELD_TOKEN, 168, "height_field")                                                                  \
    QEL_WORD(HEXAGON_TOKEN, 169, "hexagon")                                                                            \
    QEL_WORD(UNDECLARED_IDENTIFIER_TOKEN, 170, "undeclared identifier")                                                \
    QEL_WORD(IFF_TOKEN, 171, "iff")                                                                                    \
    QEL_WORD(IMAGE_MAP_TOKEN, 172, "image_map")                                                                        \
    QEL_WORD(IMPORTANCE_TOKEN, 173, "importance")                                                                      \
    QEL_WORD(INCLUDE_TOKEN, 174, "include")                                                                            \
    QEL_WORD(INTERPOLATE_TOKEN, 175, "interpolate")                                                                    \
    QEL_WORD(INTERSECTION_TOKEN, 176, "intersection")                                                                  \
    QEL_WORD(INVERSE_TOKEN, 177, "inverse")                                                                            \
    QEL_WORD(IOR_TOKEN, 178, "ior")                                                                                    \
    QEL_WORD(JITTER_TOKEN, 179, "jitter")                                                                              \
    QEL_WORD(LAMBDA_TOKEN, 180, "lambda")                                                                              \
    QEL_WORD(LEFT_ANGLE_TOKEN, 181, "<")                                                                               \
    QEL_WORD(LEFT_CURLY_TOKEN, 182, "{")                                                                               \
    QEL_WORD(LEFT_PAREN_TOKEN, 183, "(")                                                                               \
    QEL_WORD(LEFT_SQUARE_TOKEN, 184, "[")                                                                              \
    QEL_WORD(LEOPARD_TOKEN, 185, "leopard")                                                                            \
    QEL_WORD(LIGHT_SOURCE_TOKEN, 186, "light_source")                                                                  \
    QEL_WORD(LOCATION_TOKEN, 187, "location")                                                                          \
    QEL_WORD(LOOKS_LIKE_TOKEN, 188, "looks_like")                                                                      \
    QEL_WORD(LOOK_AT_TOKEN, 189, "look_at")                                                                            \
    QEL_WORD(MANDEL_TOKEN, 190, "mandel")                                                                              \
    QEL_WORD(MAP_TYPE_TOKEN, 191, "map_type")                                                                          \
    QEL_WORD(MARBLE_TOKEN, 192, "marble")                                                                              \
    QEL_WORD(MATERIAL_MAP_TOKEN, 193, "material_map")                                                                  \
    QEL_WORD(MAX_INTERSECTIONS_TOKEN, 194, "max_intersections")                                                        \
    QEL_WORD(MAX_TRACE_LEVEL_TOKEN, 195, "max_trace_level")                                                            \
    QEL_WORD(MERGE_TOKEN, 196, "merge")                                                                                \
    QEL_WORD(METALLIC_TOKEN, 197, "metallic")                                                                          \
    QEL_WORD(MM_PER_UNIT_TOKEN, 198, "mm_per_unit")                                                                    \
    QEL_WORD(MORTAR_TOKEN, 199, "mortar")                                                                              \
    QEL_WORD(NO_SHADOW_TOKEN, 200, "no_shadow")                                                                        \
    QEL_WORD(OBJECT_IDENTIFIER_TOKEN, 201, "object identifier")                                                        \
    QEL_WORD(OBJECT_TOKEN, 202, "object")                                                                              \
    QEL_WORD(OCTAVES_TOKEN, 203, "octaves")                                                                            \
    QEL_WORD(OMEGA_TOKEN, 204, "omega")                                                                                \
    QEL_WORD(ONCE_TOKEN, 205, "once")                                                                                  \
    QEL_WORD(ONION_TOKEN, 206, "onion")                                                                                \
    QEL_WORD(OPTIONAL_TOKEN, 207, "optional")                                                                          \
    QEL_WORD(OVUS_TOKEN, 208, "ovus")                                                                                  \
    QEL_WORD(PERCENT_TOKEN, 209, "%")                                                                                  \
    QEL_WORD(PHASE_TOKEN, 210, "phase")                                                                                \
    QEL_WORD(PHONG_SIZE_TOKEN, 211, "phong_size")                                                                      \
    QEL_WORD(PHONG_TOKEN, 212, "phong")                                                                                \
    QEL_WORD(PIGMENT_IDENTIFIER_TOKEN, 213, "pigment identifier")                                                      \
    QEL_WORD(PIGMENT_TOKEN, 214, "pigment")                                                                            \
    QEL_WORD(PLANE_TOKEN, 215, "plane")                                                                                \
    QEL_WORD(PLUS_TOKEN, 216, "+")                                                                                     \
    QEL_WORD(POINT_AT_TOKEN, 217, "point_at")                                                                          \
    QEL_WORD(POLY_TOKEN, 218, "poly")                                                                                  \
    QEL_WORD(POLYNOMIAL_TOKEN, 219, "polynomial")                                                                      \
    QEL_WORD(POT_TOKEN, 220, "pot")                                                                                    \
    QEL_WORD(QUADRIC_TOKEN, 221, "quadric")                                                                            \
    QEL_WORD(QUARTIC_TOKEN, 222, "quartic")                                                                            \
    QEL_WORD(QUESTION_TOKEN, 223, "?")                                                                                 \
    QEL_WORD(QUICK_COLOR_TOKEN, 225, "quick_color")                                                                    \
    QEL_SPELLING(QUICK_COLOR_TOKEN, 225, "quick_colour")                                                               \
    QEL_WORD(RADIAL_TOKEN, 226, "radial")                                                                              \
    QEL_WORD(RADIUS_TOKEN, 227, "radius")                                                                              \
    QEL_WORD(BRICK_SIZE_TOKEN, 228, "brick_size")                                                                      \
    QEL_WORD(REFLECTION_TOKEN, 229, "reflection")                                                                      \
    QEL_WORD(REFRACTION_TOKEN, 230, "refraction")                                                                      \
    QEL_WORD(RIGHT_ANGLE_TOKEN, 231, ">")                                                                              \
    QEL_WORD(RIGHT_CURLY_TOKEN, 232, "}")                                                                              \
    QEL_WORD(RIGHT_PAREN_TOKEN, 233, ")")                                                                              \
    QEL_WORD(RIGHT_SQUARE_TOKEN, 234, "]")                                                                             \
    QEL_WORD(RIGHT_TOKEN, 235, "right")                                                                                \
    QEL_WORD(RIPPLES_TOKEN, 236, "ripples")                                                                            \
    QEL_WORD(ROTATE_TOKEN, 237, "rotate")                                                                              \
    QEL_WORD(ROUGHNESS_TOKEN, 238, "roughness")                                                                        \
    QEL_WORD(SCALE_TOKEN, 239, "scale")                                                                                \
    QEL_WORD(SEMI_COLON_TOKEN, 240, ";")                                                                               \
    QEL_WORD(SINGLE_QUOTE_TOKEN, 241, "'")                                                                             \
    QEL_WORD(SINT16BE_TOKEN, 242, "sint16be")                                                                          \
    QEL_WORD(SINT16LE_TOKEN, 243, "sint16le")                                                                          \
    QEL_WORD(SINT32BE_TOKEN, 244, "sint32be")                                                                          \
    QEL_WORD(SINT32LE_TOKEN, 245, "sint32le")                                                                          \
    QEL_WORD(SINT8_TOKEN, 246, "sint8")                                                                                \
    QEL_WORD(SKY_TOKEN, 247, "sky")                                                                                    \
    QEL_WORD(SLASH_TOKEN, 248, "/")                                                                                    \
    QEL_WORD(SMOOTH_TOKEN, 249, "smooth")                                                                              \
    QEL_WORD(SMOOTH_TRIANGLE_TOKEN, 250, "smooth_triangle")                                                            \
    QEL_WORD(SPECULAR_TOKEN, 251, "specular")                                                                          \
    QEL_WORD(SPHERE_TOKEN, 252, "sphere")                                                                              \
    QEL_WORD(SPOTLIGHT_TOKEN, 253, "spotlight")                                                                        \
    QEL_WORD(SPOTTED_TOKEN, 254, "spotted")                                                                            \
    QEL_WORD(STAR_TOKEN, 255, "*")                                                                                     \
    QEL_WORD(STRING_LITERAL_TOKEN, 256, "string literal")                                                              \
    QEL_WORD(STURM_TOKEN, 257, "sturm")                                                                                \
    QEL_WORD(SUBSURFACE_TOKEN, 258, "subsurface")                                                                      \
    QEL_WORD(TEXTURE_IDENTIFIER_TOKEN, 259, "texture identifier")                                                      \
    QEL_WORD(TEXTURE_TOKEN, 260, "texture")                                                                            \
    QEL_WORD(INTERIOR_TEXTURE_TOKEN, 261, "interior_texture")                                                          \
    QEL_WORD(TGA_TOKEN, 262, "tga")                                                                                    \
    QEL_WORD(THRESHOLD_TOKEN, 263, "threshold")                                                                        \
    QEL_WORD(TIFF_TOKEN, 264, "tiff")                                                                                  \
    QEL_WORD(TIGHTNESS_TOKEN, 265, "tightness")                                                                        \
    QEL_WORD(TILDE_TOKEN, 266, "~")                                                                                    \
    QEL_WORD(TILE2_TOKEN, 267, "tile2")                                                                                \
    QEL_WORD(TILES_TOKEN, 268, "tiles")                                                                                \
    QEL_WORD(NORMAL_IDENTIFIER_TOKEN, 269, "normal identifier")                                                        \
    QEL_WORD(NORMAL_TOKEN, 270, "normal")                                                                              \
    QEL_WORD(TORUS_TOKEN, 271, "torus")                                                                                \
    QEL_WORD(TRANSFORM_IDENTIFIER_TOKEN, 272, "transform identifier")                                                  \
    QEL_WORD(TRANSFORM_TOKEN, 273, "transform")                                                                        \
    QEL_WORD(TRANSLATE_TOKEN, 274, "translate")                                                                        \
    QEL_WORD(TRANSLUCENCY_TOKEN, 275, "translucency")                                                                  \
    QEL_WORD(TRIANGLE_TOKEN, 276, "triangle")                                                                          \
    QEL_WORD(TURBULENCE_TOKEN, 277, "turbulence")                                                                      \
    QEL_WORD(TYPE_TOKEN, 278, "type")                                                                                  \
    QEL_WORD(UINT16BE_TOKEN, 279, "uint16be")                                                                          \
    QEL_WORD(UINT16LE_TOKEN, 280, "uint16le")                                                                          \
    QEL_WORD(UINT8_TOKEN, 281, "uint8")                                                                                \
    QEL_WORD(UNION_TOKEN, 282, "union")                                                                                \
    QEL_WORD(UP_TOKEN, 283, "up")                                                                                      \
    QEL_WORD(USE_COLOR_TOKEN, 285, "use_color")                                                                        \
    QEL_SPELLING(USE_COLOR_TOKEN, 285, "use_colour")                                                                   \
    QEL_WORD(USE_INDEX_TOKEN, 286, "use_index")                                                                        \
    QEL_WORD(U_STEPS_TOKEN, 287, "u_steps")                                                                            \
    QEL_WORD(V_STEPS_TOKEN, 288, "v_steps")                                                                            \
    QEL_WORD(WATER_LEVEL_TOKEN, 289, "water_level")                                                                    \
    QEL_WORD(WAVES_TOKEN, 290, "waves")                                                                                \
    QEL_WORD(WOOD_TOKEN, 291, "wood")                                                                                  \
    QEL_WORD(WRINKLES_TOKEN, 292, "wrinkles")                                                                          \
    QEL_WORD(BACKGROUND_TOKEN, 293, "background")                                                                      \
    QEL_WORD(OPEN_TOKEN, 294, "open")                                                                                  \
    QEL_WORD(AGATE_TURB_TOKEN, 295, "agate_turb")                                                                      \
    QEL_WORD(IRID_TOKEN, 296, "irid")                                                                                  \
    QEL_WORD(THICKNESS_TOKEN, 297, "thickness")                                                                        \
    QEL_WORD(IRID_WAVELENGTH_TOKEN, 298, "irid_wavelength")                                                            \
    QEL_WORD(CRACKLE_TOKEN, 299, "crackle")                                                                            \
    QEL_WORD(ADC_BAILOUT_TOKEN, 300, "adc_bailout")                                                                    \
    QEL_WORD(SHADOWLESS_TOKEN, 301, "shadowless")                                                                      \
    QEL_WORD(NUMBER_OF_WAVES_TOKEN, 302, "number_of_waves")                                                            \
    QEL_WORD(FOG_TYPE_TOKEN, 303, "fog_type")                                                                          \
    QEL_WORD(FOG_ALT_TOKEN, 304, "fog_alt")                                                                            \
    QEL_WORD(FOG_OFFSET_TOKEN, 305, "fog_offset")                                                                      \
    QEL_WORD(TEXT_TOKEN, 306, "text")                                                                                  \
    QEL_WORD(TTF_TOKEN, 307, "ttf")                                                                                    \
    QEL_WORD(REL_GE_TOKEN, 308, ">=")                                                                                  \
    QEL_WORD(REL_LE_TOKEN, 309, "<=")                                                                                  \
    QEL_WORD(REL_NE_TOKEN, 310, "!=")                                                                                  \
    QEL_WORD(APERTURE_TOKEN, 311, "aperture")                                                                          \
    QEL_WORD(BLUR_SAMPLES_TOKEN, 312, "blur_samples")                                                                  \
    QEL_WORD(FOCAL_POINT_TOKEN, 313, "focal_point")                                                                    \
    QEL_WORD(QUILTED_TOKEN, 314, "quilted")                                                                            \
    QEL_WORD(CONTROL0_TOKEN, 315, "control0")                                                                          \
    QEL_WORD(CONTROL1_TOKEN, 316, "control1")                                                                          \
    QEL_WORD(RAINBOW_TOKEN, 317, "rainbow")                                                                            \
    QEL_WORD(SKY_SPHERE_TOKEN, 318, "sky_sphere")                                                                      \
    QEL_WORD(ANGLE_TOKEN, 319, "angle")                                                                                \
    QEL_WORD(WIDTH_TOKEN, 320, "width")                                                                                \
    QEL_WORD(ARC_ANGLE_TOKEN, 321, "arc_angle")                                                                        \
    QEL_WORD(PERSPECTIVE_TOKEN, 322, "perspective")                                                                    \
    QEL_WORD(ORTHOGRAPHIC_TOKEN, 323, "orthographic")                                                                  \
    QEL_WORD(FISHEYE_TOKEN, 324, "fisheye")                                                                            \
    QEL_WORD(ULTRA_WIDE_ANGLE_TOKEN, 325, "ultra_wide_angle")                                                          \
    QEL_WORD(OMNIMAX_TOKEN, 326, "omnimax")                                                                            \
    QEL_WORD(PANORAMIC_TOKEN, 327, "panoramic")                                                                        \
    QEL_WORD(LATHE_TOKEN, 328, "lathe")                                                                                \
    QEL_WORD(LINEAR_SPLINE_TOKEN, 329, "linear_spline")                                                                \
    QEL_WORD(QUADRATIC_SPLINE_TOKEN, 330, "quadratic_spline")                                                          \
    QEL_WORD(CUBIC_SPLINE_TOKEN, 331, "cubic_spline")                                                                  \
    QEL_WORD(BEZIER_SPLINE_TOKEN, 332, "bezier_spline")                                                                \
    QEL_WORD(POLYGON_TOKEN, 333, "polygon")                                                                            \
    QEL_WORD(PRISM_TOKEN, 334, "prism")                                                                                \
    QEL_WORD(LINEAR_SWEEP_TOKEN, 335, "linear_sweep")                                                                  \
    QEL_WORD(CONIC_SWEEP_TOKEN, 336, "conic_sweep")                                                                    \
    QEL_WORD(SOR_TOKEN, 337, "sor")                                                                                    \
    QEL_WORD(SPIRAL1_TOKEN, 338, "spiral1")                                                                            \
    QEL_WORD(SPIRAL2_TOKEN, 339, "spiral2")                                                                            \
    QEL_WORD(STRENGTH_TOKEN, 340, "strength")                                                                          \
    QEL_WORD(HIERARCHY_TOKEN, 341, "hierarchy")                                                                        \
    QEL_WORD(RAMP_WAVE_TOKEN, 342, "ramp_wave")                                                                        \
    QEL_WORD(TRIANGLE_WAVE_TOKEN, 343, "triangle_wave")                                                                \
    QEL_WORD(SINE_WAVE_TOKEN, 344, "sine_wave")                                                                        \
    QEL_WORD(SCALLOP_WAVE_TOKEN, 345, "scallop_wave")                                                                  \
    QEL_WORD(PIGMENT_MAP_TOKEN, 346, "pigment_map")                                                                    \
    QEL_WORD(NORMAL_MAP_TOKEN, 347, "normal_map")                                                                      \
    QEL_WORD(SLOPE_MAP_TOKEN, 348, "slope_map")                                                                        \
    QEL_WORD(TEXTURE_MAP_TOKEN, 349, "texture_map")                                                                    \
    QEL_WORD(PIGMENT_MAP_IDENTIFIER_TOKEN, 350, "pigment_map identifier")                                              \
    QEL_WORD(NORMAL_MAP_IDENTIFIER_TOKEN, 351, "normal_map identifier")                                                \
    QEL_WORD(SLOPE_MAP_IDENTIFIER_TOKEN, 352, "slope_map identifier")                                                  \
    QEL_WORD(TEXTURE_MAP_IDENTIFIER_TOKEN, 353, "texture_map identifier")                                              \
    QEL_WORD(SUPERELLIPSOID_TOKEN, 354, "superellipsoid")                                                              \
    QEL_WORD(QUATERNION_TOKEN, 355, "quaternion")                                                                      \
    QEL_WORD(CUBE_TOKEN, 356, "cube")                                                                                  \
    QEL_WORD(MAX_ITERATION_TOKEN, 357, "max_iteration")                                                                \
    QEL_WORD(HYPERCOMPLEX_TOKEN, 358, "hypercomplex")                                                                  \
    QEL_WORD(RAINBOW_IDENTIFIER_TOKEN, 359, "rainbow identifier")                                                      \
    QEL_WORD(FOG_IDENTIFIER_TOKEN, 360, "fog identifier")                                                              \
    QEL_WORD(SKY_SPHERE_IDENTIFIER_TOKEN, 361, "sky_sphere identifier")                                                \
    QEL_WORD(FADE_POWER_TOKEN, 362, "fade_power")                                                                      \
    QEL_WORD(FADE_COLOUR_TOKEN, 363, "fade_colour")                                                                    \
    QEL_SPELLING(FADE_COLOUR_TOKEN, 363, "fade_color")                                                                 \
    QEL_WORD(FADE_DISTANCE_TOKEN, 365, "fade_distance")                                                                \
    QEL_WORD(TURB_DEPTH_TOKEN, 366, "turb_depth")                                                                      \
    QEL_WORD(PPM_TOKEN, 367, "ppm")                                                                                    \
    QEL_WORD(PGM_TOKEN, 368, "pgm")                                                                                    \
    QEL_WORD(AVERAGE_TOKEN, 369, "average")                                                                            \
    QEL_WORD(MESH_TOKEN, 370, "mesh")                                                                                  \
    QEL_WORD(WARP_TOKEN, 371, "warp")                                                                                  \
    QEL_WORD(OFFSET_TOKEN, 372, "offset")                                                                              \
    QEL_WORD(REPEAT_TOKEN, 373, "repeat")                                                                              \
    QEL_WORD(BLACK_HOLE_TOKEN, 374, "black_hole")                                                                      \
    QEL_WORD(FLIP_TOKEN, 375, "flip")                                                                                  \
    QEL_WORD(AMBIENT_LIGHT_TOKEN, 376, "ambient_light")                                                                \
    QEL_WORD(IF_TOKEN, 377, "if")                                                                                      \
    QEL_WORD(ELSE_TOKEN, 378, "else")                                                                                  \
    QEL_WORD(ELSEIF_TOKEN, 379, "elseif")                                                                              \
    QEL_WORD(END_TOKEN, 380, "end")                                                                                    \
    QEL_WORD(SWITCH_TOKEN, 381, "switch")                                                                              \
    QEL_WORD(CASE_TOKEN, 382, "case")                                                                                  \
    QEL_WORD(RANGE_TOKEN, 383, "range")                                                                                \
    QEL_WORD(WHILE_TOKEN, 384, "while")                                                                                \
    QEL_WORD(FOR_TOKEN, 385, "for")                                                                                    \
    QEL_WORD(BREAK_TOKEN, 386, "break")                                                                                \
    QEL_WORD(FALLOFF_ANGLE_TOKEN, 387, "falloff_angle")                                                                \
    QEL_WORD(CAUSTICS_TOKEN, 388, "caustics")                                                                          \
    QEL_WORD(JULIA_FRACTAL_TOKEN, 389, "julia_fractal")                                                                \
    QEL_WORD(SQR_TOKEN, 390, "sqr")                                                                                    \
    QEL_WORD(RECIPROCAL_TOKEN, 391, "reciprocal")                                                                      \
    QEL_WORD(STR_TOKEN, 392, "str")                                                                                    \
    QEL_WORD(VSTR_TOKEN, 393, "vstr")                                                                                  \
    QEL_WORD(CONCAT_TOKEN, 394, "concat")                                                                              \
    QEL_WORD(CHR_TOKEN, 395, "chr")                                                                                    \
    QEL_WORD(SUBSTR_TOKEN, 396, "substr")                                                                              \
    QEL_WORD(STRING_IDENTIFIER_TOKEN, 397, "string identifier")                                                        \
    QEL_WORD(WARNING_TOKEN, 398, "warning")                                                                            \
    QEL_WORD(ERROR_TOKEN, 399, "error")                                                                                \
    QEL_WORD(RENDER_TOKEN, 400, "render")                                                                              \
    QEL_WORD(STATISTICS_TOKEN, 401, "statistics")                                                                      \
    QEL_WORD(DEBUG_TOKEN, 402, "debug")                                                                                \
    QEL_WORD(VARIANCE_TOKEN, 403, "variance")                                                                          \
    QEL_WORD(CONFIDENCE_TOKEN, 404, "confidence")                                                                      \
    QEL_WORD(RADIOSITY_TOKEN, 405, "radiosity")                                                                        \
    QEL_WORD(BRIGHTNESS_TOKEN, 406, "brightness")                                                                      \
    QEL_WORD(COUNT_TOKEN, 407, "count")                                                                                \
    QEL_WORD(ERROR_BOUND_TOKEN, 408, "error_bound")                                                                    \
    QEL_WORD(GRAY_THRESHOLD_TOKEN, 409, "gray_threshold")                                                              \
    QEL_WORD(LOW_ERROR_FACTOR_TOKEN, 410, "low_error_factor")                                                          \
    QEL_WORD(MAXIMUM_REUSE_TOKEN, 411, "maximum_reuse")                                                                \
    QEL_WORD(MINIMUM_REUSE_TOKEN, 412, "minimum_reuse")                                                                \
    QEL_WORD(NEAREST_COUNT_TOKEN, 413, "nearest_count")                                                                \
    QEL_WORD(RECURSION_LIMIT_TOKEN, 414, "recursion_limit")                                                            \
    QEL_WORD(HF_GRAY_16_TOKEN, 415, "hf_gray_16")                                                                      \
    QEL_WORD(GLOBAL_SETTINGS_TOKEN, 416, "global_settings")                                                            \
    QEL_WORD(ECCENTRICITY_TOKEN, 417, "eccentricity")                                                                  \
    QEL_WORD(HOLLOW_TOKEN, 418, "hollow")                                                                              \
    QEL_WORD(MEDIA_ATTENUATION_TOKEN, 419, "media_attenuation")                                                        \
    QEL_WORD(MEDIA_INTERACTION_TOKEN, 420, "media_interaction")                                                        \
    QEL_WORD(MATRIX_TOKEN, 421, "matrix")                                                                              \
    QEL_WORD(PERIOD_TOKEN, 422, ". (period)")                                                                          \
    QEL_WORD(SYS_TOKEN, 423, "sys")                                                                                    \
    QEL_WORD(STRUPR_TOKEN, 424, "strupr")                                                                              \
    QEL_WORD(STRLWR_TOKEN, 425, "strlwr")                                                                              \
    QEL_WORD(U_TOKEN, 426, "u")                                                                                        \
    QEL_WORD(V_TOKEN, 427, "v")                                                                                        \
    QEL_WORD(IFDEF_TOKEN, 428, "ifdef")                                                                                \
    QEL_WORD(PNG_TOKEN, 429, "png")                                                                                    \
    QEL_WORD(PRECISION_TOKEN, 430, "precision")                                                                        \
    QEL_WORD(SLICE_TOKEN, 431, "slice")                                                                                \
    QEL_WORD(ASSUMED_GAMMA_TOKEN, 432, "assumed_gamma")                                                                \
    QEL_WORD(PWR_TOKEN, 433, "pwr")                                                                                    \
    QEL_WORD(T_TOKEN, 434, "t")                                                                                        \
    QEL_WORD(IFNDEF_TOKEN, 435, "ifndef")                                                                              \
    QEL_WORD(MEDIA_TOKEN, 436, "media")                                                                                \
    QEL_WORD(MEDIA_IDENTIFIER_TOKEN, 437, "media identifier")                                                          \
    QEL_WORD(DENSITY_IDENTIFIER_TOKEN, 438, "density identifier")                                                      \
    QEL_WORD(DENSITY_TOKEN, 439, "density")                                                                            \
    QEL_WORD(DENSITY_FILE_TOKEN, 440, "density_file")                                                                  \
    QEL_WORD(RATIO_TOKEN, 441, "ratio")                                                                                \
    QEL_WORD(SCATTERING_TOKEN, 442, "scattering")                                                                      \
    QEL_WORD(EMISSION_TOKEN, 443, "emission")                                                                          \
    QEL_WORD(ABSORPTION_TOKEN, 444, "absorption")                                                                      \
    QEL_WORD(SAMPLES_TOKEN, 445, "samples")                                                                            \
    QEL_WORD(INTERVALS_TOKEN, 446, "intervals")                                                                        \
    QEL_WORD(INTERIOR_TOKEN, 447, "interior")                                                                          \
    QEL_WORD(INTERIOR_IDENTIFIER_TOKEN, 448, "interior identifier")                                                    \
    QEL_WORD(EXTERIOR_TOKEN, 449, "exterior")                                                                          \
    QEL_WORD(LOCAL_TOKEN, 450, "local")                                                                                \
    QEL_WORD(UNDEF_TOKEN, 451, "undef")                                                                                \
    QEL_WORD(MACRO_TOKEN, 452, "macro")                                                                                \
    QEL_WORD(MACRO_IDENTIFIER_TOKEN, 453, "macro identifier")                                                          \
    QEL_WORD(UNFINISHED_MACRO_DECLARATION_TOKEN, 454, "unfinished macro declaration")                                  \
    QEL_WORD(PARAMETER_IDENTIFIER_TOKEN, 455, "parameter identifier")                                                  \
    QEL_WORD(ARRAY_TOKEN, 456, "array")                                                                                \
    QEL_WORD(ARRAY_IDENTIFIER_TOKEN, 457, "array identifier")                                                          \
    QEL_WORD(EMPTY_ARRAY_TOKEN, 458, "empty array")                                                                    \
    QEL_WORD(FILE_IDENTIFIER_TOKEN, 459, "file identifier")                                                            \
    QEL_WORD(FOPEN_TOKEN, 460, "fopen")                                                                                \
    QEL_WORD(FCLOSE_TOKEN, 461, "fclose")                                                                              \
    QEL_WORD(WRITE_TOKEN, 462, "write")                                                                                \
    QEL_WORD(READ_TOKEN, 463, "read")                                                                                  \
    QEL_WORD(APPEND_TOKEN, 464, "append")                                                                              \
    QEL_WORD(PLANAR_TOKEN, 465, "planar")                                                                              \
    QEL_WORD(SPHERICAL_TOKEN, 466, "spherical")                                                                        \
    QEL_WORD(BOXED_TOKEN, 467, "boxed")                                                                                \
    QEL_WORD(CYLINDRICAL_TOKEN, 468, "cylindrical")                                                                    \
    QEL_WORD(CUBIC_WAVE_TOKEN, 469, "cubic_wave")                                                                      \
    QEL_WORD(POLY_WAVE_TOKEN, 470, "poly_wave")                                                                        \
    QEL_WORD(DENSITY_MAP_TOKEN, 471, "density_map")                                                                    \
    QEL_WORD(DENSITY_MAP_IDENTIFIER_TOKEN, 472, "density_map identifier")                                              \
    QEL_WORD(REFLECTION_EXPONENT_TOKEN, 473, "reflection_exponent")                                                    \
    QEL_WORD(DF3_TOKEN, 474, "df3")                                                                                    \
    QEL_WORD(EXTINCTION_TOKEN, 475, "extinction")                                                                      \
    QEL_WORD(MATERIAL_TOKEN, 476, "material")                                                                          \
    QEL_WORD(MATERIAL_IDENTIFIER_TOKEN, 477, "material identifier")                                                    \
    QEL_WORD(UV_VECTOR_IDENTIFIER_TOKEN, 478, "uv vector identifier")                                                  \
    QEL_WORD(VECTOR_4D_IDENTIFIER_TOKEN, 479, "4d-vector identifier")                                                  \
    QEL_WORD(UV_MAPPING_TOKEN, 480, "uv_mapping")                                                                      \
    QEL_WORD(UV_VECTORS_TOKEN, 481, "uv_vectors")                                                                      \
    QEL_WORD(MESH2_TOKEN, 482, "mesh2")                                                                                \
    QEL_WORD(VERTEX_VECTORS_TOKEN, 483, "vertex_vectors")                                                              \
    QEL_WORD(NORMAL_VECTORS_TOKEN, 484, "normal_vectors")                                                              \
    QEL_WORD(FACE_INDICES_TOKEN, 485, "face_indices")                                                                  \
    QEL_WORD(NORMAL_INDICES_TOKEN, 486, "normal_indices")                                                              \
    QEL_WORD(UV_INDICES_TOKEN, 487, "uv_indices")                                                                      \
    QEL_WORD(TEXTURE_LIST_TOKEN, 488, "texture_list")                                                                  \
    QEL_WORD(IMAGE_PATTERN_TOKEN, 489, "image_pattern")                                                                \
    QEL_WORD(USE_ALPHA_TOKEN, 490, "use_alpha")                                                                        \
    QEL_WORD(DOUBLE_ILLUMINATE_TOKEN, 491, "double_illuminate")                                                        \
    QEL_WORD(INSIDE_VECTOR_TOKEN, 492, "inside_vector")                                                                \
    QEL_WORD(PHOTONS_TOKEN, 493, "photons")                                                                            \
    QEL_WORD(STEPS_TOKEN, 494, "steps")                                                                                \
    QEL_WORD(PASS_THROUGH_TOKEN, 495, "pass_through")                                                                  \
    QEL_WORD(COLLECT_TOKEN, 496, "collect")                                                                            \
    QEL_WORD(AUTOSTOP_TOKEN, 497, "autostop")                                                                          \
    QEL_WORD(GATHER_TOKEN, 498, "gather")                                                                              \
    QEL_WORD(SPLIT_UNION_TOKEN, 499, "split_union")                                                                    \
    QEL_WORD(EXPAND_THRESHOLDS_TOKEN, 500, "expand_thresholds")                                                        \
    QEL_WORD(SPACING_TOKEN, 501, "spacing")                                                                            \
    QEL_WORD(TARGET_TOKEN, 502, "target")                                                                              \
    QEL_WORD(PARAMETRIC_TOKEN, 503, "parametric")                                                                      \
    QEL_WORD(PRECOMPUTE_TOKEN, 504, "precompute")                                                                      \
    QEL_WORD(CONTAINED_BY_TOKEN, 505, "contained_by")                                                                  \
    QEL_WORD(ISOSURFACE_TOKEN, 506, "isosurface")                                                                      \
    QEL_WORD(METHOD_TOKEN, 507, "method")                                                                              \
    QEL_WORD(ACCURACY_TOKEN, 508, "accuracy")                                                                          \
    QEL_WORD(MAX_GRADIENT_TOKEN, 509, "max_gradient")                                                                  \
    QEL_WORD(MAX_TRACE_TOKEN, 510, "max_trace")                                                                        \
    QEL_WORD(FUNCTION_TOKEN, 511, "function")                                                                          \
    QEL_WORD(EVALUATE_TOKEN, 512, "evaluate")                                                                          \
    QEL_WORD(FUNCTION_IDENTIFIER_TOKEN, 513, "function identifier")                                                    \
    QEL_WORD(VECTOR_FUNCTION_IDENTIFIER_TOKEN, 514, "vector function identifier")                                      \
    QEL_WORD(ALL_INTERSECTIONS_TOKEN, 515, "all_intersections")                                                        \
    QEL_WORD(DISPERSION_TOKEN, 516, "dispersion")                                                                      \
    QEL_WORD(DISPERSION_SAMPLES_TOKEN, 517, "dispersion_samples")                                                      \
    QEL_WORD(ORIENT_TOKEN, 518, "orient")                                                                              \
    QEL_WORD(CIRCULAR_TOKEN, 519, "circular")                                                                          \
    QEL_WORD(NO_IMAGE_TOKEN, 520, "no_image")                                                                          \
    QEL_WORD(NO_RADIOSITY_TOKEN, 521, "no_radiosity")                                                                  \
    QEL_WORD(NO_REFLECTION_TOKEN, 522, "no_reflection")                                                                \
    QEL_WORD(LIGHT_GROUP_TOKEN, 523, "light_group")                                                                    \
    QEL_WORD(NATURAL_SPLINE_TOKEN, 524, "natural_spline")                                                              \
    QEL_WORD(B_SPLINE_TOKEN, 525, "b_spline")                                                                          \
    QEL_WORD(TOLERANCE_TOKEN, 526, "tolerance")                                                                        \
    QEL_WORD(PROJECTED_THROUGH_TOKEN, 527, "projected_through")                                                        \
    QEL_WORD(PARALLEL_TOKEN, 528, "parallel")                                                                          \
    QEL_WORD(SPHERE_SWEEP_TOKEN, 529, "sphere_sweep")                                                                  \
    QEL_WORD(SPLINE_TOKEN, 530, "spline")                                                                              \
    QEL_WORD(SPLINE_IDENTIFIER_TOKEN, 531, "spline identifier")                                                        \
    QEL_WORD(PATTERN_TOKEN, 532, "pattern")                                                                            \
    QEL_WORD(FACETS_TOKEN, 533, "facets")                                                                              \
    QEL_WORD(SLOPE_TOKEN, 534, "slope")                                                                                \
    QEL_WORD(AOI_TOKEN, 535, "aoi")                                                                                    \
    QEL_WORD(SOLID_TOKEN, 536, "solid")                                                                                \
    QEL_WORD(COORDS_TOKEN, 537, "coords")                                                                              \
    QEL_WORD(SIZE_TOKEN, 538, "size")                                                                                  \
    QEL_WORD(METRIC_TOKEN, 539, "metric")                                                                              \
    QEL_WORD(FORM_TOKEN, 540, "form")                                                                                  \
    QEL_WORD(ORIENTATION_TOKEN, 541, "orientation")                                                                    \
    QEL_WORD(TOROIDAL_TOKEN, 542, "toroidal")                                                                          \
    QEL_WORD(DIST_EXP_TOKEN, 543, "dist_exp")                                                                          \
    QEL_WORD(MAJOR_RADIUS_TOKEN, 544, "major_radius")                                                                  \
    QEL_WORD(JPEG_TOKEN, 545, "jpeg")                                                                                  \
    QEL_WORD(AA_THRESHOLD_TOKEN, 546, "aa_threshold")                                                                  \
    QEL_WORD(AA_LEVEL_TOKEN, 547, "aa_level")                                                                          \
    QEL_WORD(LOAD_FILE_TOKEN, 548, "load_file")                                                                        \
    QEL_WORD(SAVE_FILE_TOKEN, 549, "save_file")                                                                        \
    QEL_WORD(ALWAYS_SAMPLE_TOKEN, 550, "always_sample")                                                                \
    QEL_WORD(PRETRACE_START_TOKEN, 551, "pretrace_start")                                                              \
    QEL_WORD(PRETRACE_END_TOKEN, 552, "pretrace_end")                                                                  \
    QEL_WORD(MAX_SAMPLE_TOKEN, 553, "max_sample")                                                                      \
    QEL_WORD(GLOBAL_LIGHTS_TOKEN, 554, "global_lights")                                                                \
    QEL_WORD(CUTAWAY_TEXTURES_TOKEN, 555, "cutaway_textures")                                                          \
    QEL_WORD(NO_BUMP_SCALE_TOKEN, 556, "no_bump_scale")                                                                \
    QEL_WORD(CONSERVE_ENERGY_TOKEN, 557, "conserve_energy")                                                            \
    QEL_WORD(PIGMENT_PATTERN_TOKEN, 558, "pigment_pattern")                                                            \
    QEL_WORD(INTERNAL_TOKEN, 559, "internal")                                                                          \
    QEL_WORD(NOISE_GENERATOR_TOKEN, 560, "noise_generator")                                                            \
    QEL_WORD(JULIA_TOKEN, 561, "julia")                                                                                \
    QEL_WORD(MAGNET_TOKEN, 562, "magnet")                                                                              \
    QEL_WORD(BMP_TOKEN, 563, "bmp")                                                                                    \
    QEL_WORD(EXR_TOKEN, 564, "exr")                                                                                    \
    QEL_WORD(HDR_TOKEN, 565, "hdr")                                                                                    \
    QEL_WORD(DTAG_TOKEN, 566, "dtag")                                                                                  \
    QEL_WORD(AREA_ILLUMINATION_TOKEN, 567, "area_illumination")                                                        \
    QEL_WORD(PREMULTIPLIED_TOKEN, 568, "premultiplied")                                                                \
    QEL_WORD(MESH_CAMERA_TOKEN, 569, "mesh_camera")                                                                    \
    QEL_WORD(SQUARE_TOKEN, 570, "square")                                                                              \
    QEL_WORD(TRIANGULAR_TOKEN, 571, "triangular")                                                                      \
    QEL_WORD(NUMBER_OF_SIDES_TOKEN, 572, "number_of_sides")                                                            \
    QEL_WORD(NUMBER_OF_TILES_TOKEN, 573, "number_of_tiles")                                                            \
    QEL_WORD(PAVEMENT_TOKEN, 574, "pavement")                                                                          \
    QEL_WORD(TILING_TOKEN, 575, "tiling")                                                                              \
    QEL_WORD(XYZ_TOKEN, 576, "xyz")

namespace qel
{

// The constants come from the vocabulary table with explicit values, so an id depends on its
// number and not on where its row stands. The enum is unscoped because the code uses its constants
// directly as int32 values and array indexes. The numbers carry meaning: Token_Category sorts ids
// by range, so a word placed among ids 0 to 88 takes on the category of that range. An id above
// 576 also needs a larger kTokenIdCount, or the lookup tables have no entry for it and
// Token_Starts answers false.
enum TokenId : std::int32_t
{
// Turns a row into one enumerator, so the row of "abs" becomes ABS_TOKEN = 0. The text is dropped
// here; it matters only where the table is expanded into Reserved_Words.
#define QEL_TOKEN_ENUM_WORD(name, id, text) name = id,
// Expands to nothing on purpose. The constant of a second spelling is already defined by the
// QEL_WORD row of the same id, and a second enumerator of that name would not compile. So "color"
// defines COLOR_TOKEN = 91, while "colour" adds no constant and is only another text for id 91.
#define QEL_TOKEN_ENUM_SPELLING(name, id, text)
    // Passes two different macros, where the expansion into Reserved_Words passes the same one
    // twice. That is why the enum gets 572 constants but the row array 577 entries: the 577
    // possible ids less five unused numbers, and then five second spellings on top. The row count
    // and the id count are equal only because these two fives cancel out. A new row changes the
    // first and an id above 576 the second, so each constant has to be kept up by itself.
    QEL_RESERVED_WORD_TABLE(QEL_TOKEN_ENUM_WORD, QEL_TOKEN_ENUM_SPELLING)
#undef QEL_TOKEN_ENUM_WORD
#undef QEL_TOKEN_ENUM_SPELLING
};

/// Token ids run from 0 to kTokenIdCount - 1.
constexpr int kTokenIdCount = 577;

/// One row of the vocabulary.
struct Reserved_Word_Struct
{
    // The id as the table gives it, before Token_Category maps it, so the row of "sin" holds 25
    // and not the float function id. It is not the row's index, though the two often agree: row 90
    // holds id 91, row 128 holds id 129 and row 364 holds id 363, because unused ids and second
    // spellings shift the rows between them. Finding the row of an id therefore takes a search. It
    // must stay the first member, as the rows are initialised in the order id, text.
    std::int32_t Token_Number;
    // Points to a string literal, which lives as long as the program and is never freed. Two rows
    // with the same id differ here, as with "color_map" and "colour_map". If kReservedWordRows
    // were larger than the table, the surplus rows would be zero-filled and hold a null pointer;
    // if it were smaller, the array would not compile.
    const char* Token_Name;
};

/// Number of rows of Reserved_Words (every id once, the five pairs twice).
constexpr int kReservedWordRows = 577;

/// Every row, in stored order.
extern const Reserved_Word_Struct Reserved_Words[kReservedWordRows];

/// The category the token reader reports as a token's Token_Id: every float
/// function (ids 0 to 59) is FLOAT_FUNCTION_TOKEN, ids 60 to 72 are
/// VECTOR_FUNCTION_TOKEN, ids 73 to 88 COLOR_KEYWORD_TOKEN, and every other
/// id is its own category.
constexpr std::int32_t Token_Category(std::int32_t id)
{
    // Works by range alone, with the limits 60, 73 and 89, which are themselves the ids of the
    // three categories. So "sin" (25) gives 60, "x" (67) gives 73, "red" (80) gives 89, and
    // "cubic" (136) stays 136. Apply it exactly once to a raw id: 60 would become 73 on a second
    // pass, and 73 would become 89. Identifier kinds in these ranges are folded in as well, so a
    // float identifier (10) gives 60 and a vector identifier (63) gives 73. No range check is
    // made; a negative id would give 60.
    return id < VECTOR_FUNCTION_TOKEN ? (id < FLOAT_FUNCTION_TOKEN ? FLOAT_FUNCTION_TOKEN : VECTOR_FUNCTION_TOKEN)
                                      : (id < COLOR_KEYWORD_TOKEN ? COLOR_KEYWORD_TOKEN : id);
}

namespace detail
{

// Wraps the array in a struct because a C++ function can't return a plain array, while a struct
// that holds one can be returned by value. This lets a constexpr function build the table in a
// single expression.
struct Token_Category_Table
{
    // Indexed by the raw id, with one entry for each number from 0 to 576. The unused numbers have
    // entries too and map to themselves, or to their range's category if they were below 89; in
    // fact the lowest of them is 90. There is no bounds check on this array, so whoever reads it
    // must have a valid id.
    std::int32_t category[kTokenIdCount];
};

// Fills the table by calling Token_Category for each id, so the ranges are written down in one
// place only. A change of the rule there reaches the table with the next build, and the two can't
// disagree. Indexing the result replaces the comparisons with a single load.
constexpr Token_Category_Table Make_Token_Category_Table()
{
    // The braces set all entries to zero. The loop overwrites every one of them, but before C++20
    // a constexpr function may not declare a variable without initialising it.
    Token_Category_Table table{};
    // Counts through the id numbers and not through the rows of Reserved_Words. Rows would leave
    // the unused ids at zero, which is the id of "abs", and would visit the ids with two spellings
    // twice. Since the table is built as a constant, a write past its end would stop the
    // compilation.
    for (std::int32_t id = 0; id < kTokenIdCount; ++id)
        table.category[id] = Token_Category(id);
    // Returned by value into a constexpr variable, so the whole computation happens at compile
    // time and no start-up code runs. Other static initialisers can therefore use the table
    // without regard to order.
    return table;
}

/// Token_Category of every id, for the token reader.
inline constexpr Token_Category_Table kToken_Categories = Make_Token_Category_Table();

} // namespace detail

/// What a token (as the token reader reports it, after Token_Category) can
/// begin. Each bit answers one "does this token start ..." question of the
/// parser; Token_Starts looks the answer up in a table indexed by id.
enum TokenStart : std::uint8_t
{
    /// A float, vector or colour expression, colour words included (float
    /// defaults, optional values, the slope pattern's short vector).
    kStartsNumeric = 1u << 0,
    /// A numeric expression that is not a colour word: the whole colour read
    /// as an expression, a value that #write writes as numbers.
    kStartsBareNumeric = 1u << 1,
    /// The numeric value of a declaration ("sqr" included).
    kStartsNumericRValue = 1u << 2,
    /// A float expression where only a float can follow (polygon points).
    kStartsFloat = 1u << 3,
};

namespace detail
{

// One byte for each id, holding the TokenStart bits that apply to it. A struct is used for the
// same reason as for the category table. The bits in use go up to 8, so a byte has room for four
// more questions before the element type and the type of the enum would have to grow.
struct Token_Start_Table
{
    // Indexed by the id that the token reader reports, not by the raw one. The entries of raw ids
    // that Token_Category folds into a range stay zero: the entry of "sin" (25) is empty, while
    // that of its category, 60, is filled. Looking up a raw id would thus answer false for a word
    // that does start an expression.
    std::uint8_t bits[kTokenIdCount];
};

// Builds the table from four groups of tokens, each of which adds bits to its own entries. The
// groups overlap, which is why bits are added and never assigned: a dash belongs both to the
// numeric values and to the floats. A token that should begin an expression has to be added here,
// in each group that applies; nothing is derived from the vocabulary itself.
constexpr Token_Start_Table Make_Token_Start_Table()
{
    // The zero start value is part of the result: a token named in none of the groups, such as "{"
    // or a string literal, answers false to all four questions. The function only sets bits and
    // never clears one.
    Token_Start_Table table{};
    // Tokens that start every numeric value.
    const std::int32_t value[] = {
        FLOAT_FUNCTION_TOKEN, VECTOR_FUNCTION_TOKEN, DASH_TOKEN,
        EXCLAMATION_TOKEN,    LEFT_ANGLE_TOKEN,      LEFT_PAREN_TOKEN,
        PLUS_TOKEN,           U_TOKEN,               V_TOKEN,
        UV_VECTOR_IDENTIFIER_TOKEN, VECTOR_4D_IDENTIFIER_TOKEN, FUNCTION_IDENTIFIER_TOKEN,
        VECTOR_FUNCTION_IDENTIFIER_TOKEN, SPLINE_IDENTIFIER_TOKEN,
    };
    // Gives these tokens three of the four bits, 1 + 2 + 4 = 7. The float bit is left out because
    // the list also holds tokens that begin something other than a float, such as "<"; the tokens
    // that can begin a float receive it further down. The function categories stand in for their
    // whole ranges, so "sin", "pi" and "x" need no entries of their own.
    for (std::int32_t id : value)
        table.bits[id] |= kStartsNumeric | kStartsBareNumeric | kStartsNumericRValue;
    // The category COLOR_KEYWORD_TOKEN covers words such as "rgb" and "red", and COLOR_TOKEN
    // covers both "color" and "colour", since the two spellings share one id.
    const std::int32_t colourWords[] = {COLOR_KEYWORD_TOKEN, COLOR_TOKEN, COLOUR_IDENTIFIER_TOKEN};
    // Colour words receive the first bit only, so their entry is 1. That is what separates
    // kStartsNumeric from kStartsBareNumeric: for "rgb" the first question is answered with true
    // and the second with false. The third bit is left out too, so a test with
    // kStartsNumericRValue alone does not cover colours.
    for (std::int32_t id : colourWords)
        table.bits[id] |= kStartsNumeric;
    // The id of "sqr" is 390, far outside the float functions 0 to 59, so Token_Category reports
    // it as itself and the function entry does not cover it. Its entry is 4: it can begin the
    // value of a declaration, but kStartsNumeric, kStartsBareNumeric and kStartsFloat all answer
    // false for it.
    table.bits[SQR_TOKEN] |= kStartsNumericRValue;
    // These six are all in the first list too. What that list has beyond them, for example "<",
    // the vector functions, "u" and "v", and the spline identifiers, is not accepted where only a
    // float can follow.
    const std::int32_t floats[] = {FLOAT_FUNCTION_TOKEN, PLUS_TOKEN,        DASH_TOKEN,
                                   LEFT_PAREN_TOKEN,     EXCLAMATION_TOKEN, FUNCTION_IDENTIFIER_TOKEN};
    // Adding the bit keeps the three set before, so these six entries go from 7 to 15. An
    // assignment would leave 8, and a dash would no longer count as the start of a numeric value.
    for (std::int32_t id : floats)
        table.bits[id] |= kStartsFloat;
    // At this point an entry holds one of five values: 15 for tokens that can begin a float, 7 for
    // the other numeric starts, 4 for "sqr", 1 for the colour words and 0 for the rest.
    return table;
}

// Being constexpr, the table is computed by the compiler, and an id beyond its end in one of the
// lists would be a compile error instead of a stray write. Being inline, it is a single object
// shared by all source files that include the header.
inline constexpr Token_Start_Table kToken_Starts = Make_Token_Start_Table();

} // namespace detail

/// Whether the token can begin what `start` names; false for ids outside
/// the table.
constexpr bool Token_Starts(std::int32_t tokenId, TokenStart start)
{
    // The cast to unsigned checks both ends of the range with one comparison: -1 becomes
    // 4294967295, which is not below 577. The check has to stand to the left of the &&, as it
    // keeps the array from being read with a bad index. For example "<" has the entry 7, so it
    // gives true for kStartsNumeric (7 & 1 = 1) and false for kStartsFloat (7 & 8 = 0). Pass the
    // id after Token_Category, because the raw ids of function words have empty entries.
    return static_cast<std::uint32_t>(tokenId) < static_cast<std::uint32_t>(kTokenIdCount) &&
           (detail::kToken_Starts.bits[tokenId] & start) != 0;
}

/// The text of a token id: its first row in stored order, "" when none has
/// it. A linear search, meant for messages only.
const char* Reserved_Word_Text(std::int32_t id);

} // namespace qel

#endif
