// The binding of the FFmpeg libraries: one process-wide function variable per
// FFmpeg function the system knows, typed from the function's declaration in
// the FFmpeg headers and named exactly like it (inside namespace ff, since the
// headers already declare the functions themselves under those names). All
// variables are null until the loader (zqFFLoad) binds their library; a
// function the loaded library does not export stays null. The rest of the
// system calls FFmpeg only through these variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "media/ffmpeg/FFMpegHeaders.h"

// The bind lists, one per library. X(name) is an entry; a gated entry
// FF_...(X, name) exists only with the headers that declare the function.
// avutil: 338 functions, in binding order.
#define FF_AVUTIL_FUNCS(X) \
  X(avutil_version) \
  X(av_version_info) \
  X(avutil_configuration) \
  X(avutil_license) \
  X(av_get_media_type_string) \
  X(av_get_picture_type_char) \
  X(av_int_list_length_for_size) \
  X(av_fourcc_make_string) \
  X(av_strstart) \
  X(av_stristart) \
  X(av_stristr) \
  X(av_strnstr) \
  X(av_strlcpy) \
  X(av_strlcat) \
  X(av_strlcatf) \
  X(av_asprintf) \
  X(av_get_token) \
  X(av_strtok) \
  X(av_strcasecmp) \
  X(av_strncasecmp) \
  X(av_strireplace) \
  X(av_basename) \
  X(av_dirname) \
  X(av_match_name) \
  X(av_append_path_component) \
  X(av_escape) \
  X(av_utf8_decode) \
  X(av_match_list) \
  X(av_sscanf) \
  X(av_bprint_init) \
  X(av_bprint_init_for_buffer) \
  X(av_bprintf) \
  X(av_vbprintf) \
  X(av_bprint_chars) \
  X(av_bprint_append_data) \
  X(av_bprint_strftime) \
  X(av_bprint_get_buffer) \
  X(av_bprint_clear) \
  X(av_bprint_finalize) \
  X(av_bprint_escape) \
  X(av_buffer_alloc) \
  X(av_buffer_allocz) \
  X(av_buffer_create) \
  X(av_buffer_default_free) \
  X(av_buffer_ref) \
  X(av_buffer_unref) \
  X(av_buffer_is_writable) \
  X(av_buffer_get_opaque) \
  X(av_buffer_get_ref_count) \
  X(av_buffer_make_writable) \
  X(av_buffer_realloc) \
  X(av_buffer_replace) \
  X(av_buffer_pool_init) \
  X(av_buffer_pool_init2) \
  X(av_buffer_pool_uninit) \
  X(av_buffer_pool_get) \
  X(av_buffer_pool_buffer_get_opaque) \
  X(av_channel_name) \
  X(av_channel_name_bprint) \
  X(av_channel_description) \
  X(av_channel_description_bprint) \
  X(av_channel_from_string) \
  FF_LAVU_71(X, av_channel_layout_custom_init) \
  X(av_channel_layout_from_mask) \
  X(av_channel_layout_from_string) \
  X(av_channel_layout_default) \
  X(av_channel_layout_standard) \
  X(av_channel_layout_uninit) \
  X(av_channel_layout_copy) \
  X(av_channel_layout_describe) \
  X(av_channel_layout_describe_bprint) \
  X(av_channel_layout_channel_from_index) \
  X(av_channel_layout_index_from_channel) \
  X(av_channel_layout_index_from_string) \
  X(av_channel_layout_channel_from_string) \
  X(av_channel_layout_subset) \
  X(av_channel_layout_check) \
  X(av_channel_layout_compare) \
  FF_LAVU_71(X, av_channel_layout_ambisonic_order) \
  FF_LAVU_71(X, av_channel_layout_retype) \
  X(av_get_cpu_flags) \
  X(av_force_cpu_flags) \
  X(av_parse_cpu_caps) \
  X(av_cpu_count) \
  X(av_cpu_force_count) \
  X(av_cpu_max_align) \
  X(av_dict_get) \
  FF_LAVU_60(X, av_dict_iterate) \
  X(av_dict_count) \
  X(av_dict_set) \
  X(av_dict_set_int) \
  X(av_dict_parse_string) \
  X(av_dict_copy) \
  X(av_dict_free) \
  X(av_dict_get_string) \
  X(av_display_rotation_get) \
  X(av_display_rotation_set) \
  X(av_display_matrix_flip) \
  X(av_strerror) \
  X(av_expr_parse_and_eval) \
  X(av_expr_parse) \
  X(av_expr_eval) \
  X(av_expr_count_vars) \
  X(av_expr_count_func) \
  X(av_expr_free) \
  X(av_strtod) \
  X(av_fifo_alloc2) \
  X(av_fifo_elem_size) \
  X(av_fifo_auto_grow_limit) \
  X(av_fifo_can_read) \
  X(av_fifo_can_write) \
  X(av_fifo_grow2) \
  X(av_fifo_write) \
  X(av_fifo_write_from_cb) \
  X(av_fifo_read) \
  X(av_fifo_read_to_cb) \
  X(av_fifo_peek) \
  X(av_fifo_peek_to_cb) \
  X(av_fifo_drain2) \
  X(av_fifo_reset2) \
  X(av_fifo_freep2) \
  X(av_frame_alloc) \
  X(av_frame_free) \
  X(av_frame_ref) \
  FF_LAVU_71(X, av_frame_replace) \
  X(av_frame_clone) \
  X(av_frame_unref) \
  X(av_frame_move_ref) \
  X(av_frame_get_buffer) \
  X(av_frame_is_writable) \
  X(av_frame_make_writable) \
  X(av_frame_copy) \
  X(av_frame_copy_props) \
  X(av_frame_get_plane_buffer) \
  X(av_frame_new_side_data) \
  X(av_frame_new_side_data_from_buf) \
  X(av_frame_get_side_data) \
  X(av_frame_remove_side_data) \
  X(av_frame_apply_cropping) \
  X(av_frame_side_data_name) \
  FF_LAVU_71(X, av_frame_side_data_desc) \
  FF_LAVU_71(X, av_frame_side_data_free) \
  FF_LAVU_71(X, av_frame_side_data_new) \
  FF_LAVU_71(X, av_frame_side_data_add) \
  FF_LAVU_71(X, av_frame_side_data_clone) \
  FF_LAVU_71(X, av_frame_side_data_get_c) \
  FF_LAVU_71(X, av_frame_side_data_remove) \
  X(av_hwdevice_find_type_by_name) \
  X(av_hwdevice_get_type_name) \
  X(av_hwdevice_iterate_types) \
  X(av_hwdevice_ctx_alloc) \
  X(av_hwdevice_ctx_init) \
  X(av_hwdevice_ctx_create) \
  X(av_hwdevice_ctx_create_derived) \
  X(av_hwdevice_ctx_create_derived_opts) \
  X(av_hwframe_ctx_alloc) \
  X(av_hwframe_ctx_init) \
  X(av_hwframe_get_buffer) \
  X(av_hwframe_transfer_data) \
  X(av_hwframe_transfer_get_formats) \
  X(av_hwdevice_hwconfig_alloc) \
  X(av_hwdevice_get_hwframe_constraints) \
  X(av_hwframe_constraints_free) \
  X(av_hwframe_map) \
  X(av_hwframe_ctx_create_derived) \
  X(av_image_fill_max_pixsteps) \
  X(av_image_get_linesize) \
  X(av_image_fill_linesizes) \
  X(av_image_fill_plane_sizes) \
  X(av_image_fill_pointers) \
  X(av_image_alloc) \
  X(av_image_copy_plane) \
  X(av_image_copy_plane_uc_from) \
  X(av_image_copy) \
  X(av_image_copy_uc_from) \
  X(av_image_fill_arrays) \
  X(av_image_get_buffer_size) \
  X(av_image_copy_to_buffer) \
  X(av_image_check_size) \
  X(av_image_check_size2) \
  X(av_image_check_sar) \
  X(av_image_fill_black) \
  FF_LAVU_71(X, av_image_fill_color) \
  X(av_log) \
  X(av_log_once) \
  X(av_vlog) \
  X(av_log_get_level) \
  X(av_log_set_level) \
  X(av_log_set_callback) \
  X(av_log_default_callback) \
  X(av_default_item_name) \
  X(av_default_get_category) \
  X(av_log_format_line) \
  X(av_log_format_line2) \
  X(av_log_set_flags) \
  X(av_log_get_flags) \
  X(av_gcd) \
  X(av_rescale) \
  X(av_rescale_rnd) \
  X(av_rescale_q) \
  X(av_rescale_q_rnd) \
  X(av_compare_ts) \
  X(av_compare_mod) \
  X(av_rescale_delta) \
  X(av_add_stable) \
  FF_LAVU_71(X, av_bessel_i0) \
  X(av_malloc) \
  X(av_mallocz) \
  X(av_malloc_array) \
  X(av_calloc) \
  X(av_realloc) \
  X(av_reallocp) \
  X(av_realloc_f) \
  X(av_realloc_array) \
  X(av_reallocp_array) \
  X(av_fast_realloc) \
  X(av_fast_malloc) \
  X(av_fast_mallocz) \
  X(av_free) \
  X(av_freep) \
  X(av_strdup) \
  X(av_strndup) \
  X(av_memdup) \
  X(av_memcpy_backptr) \
  X(av_dynarray_add) \
  X(av_dynarray_add_nofree) \
  X(av_dynarray2_add) \
  X(av_size_mult) \
  X(av_max_alloc) \
  X(av_opt_set_defaults) \
  X(av_opt_set_defaults2) \
  X(av_opt_free) \
  X(av_opt_next) \
  X(av_opt_child_next) \
  X(av_opt_child_class_iterate) \
  X(av_opt_find) \
  X(av_opt_find2) \
  X(av_opt_show2) \
  X(av_opt_get_key_value) \
  X(av_set_options_string) \
  X(av_opt_set_from_string) \
  X(av_opt_set_dict) \
  X(av_opt_set_dict2) \
  X(av_opt_copy) \
  X(av_opt_set) \
  X(av_opt_set_int) \
  X(av_opt_set_double) \
  X(av_opt_set_q) \
  X(av_opt_set_bin) \
  X(av_opt_set_image_size) \
  X(av_opt_set_pixel_fmt) \
  X(av_opt_set_sample_fmt) \
  X(av_opt_set_video_rate) \
  X(av_opt_set_chlayout) \
  X(av_opt_set_dict_val) \
  FF_LAVU_71(X, av_opt_set_array) \
  X(av_opt_get) \
  X(av_opt_get_int) \
  X(av_opt_get_double) \
  X(av_opt_get_q) \
  X(av_opt_get_image_size) \
  X(av_opt_get_pixel_fmt) \
  X(av_opt_get_sample_fmt) \
  X(av_opt_get_video_rate) \
  X(av_opt_get_chlayout) \
  X(av_opt_get_dict_val) \
  FF_LAVU_71(X, av_opt_get_array_size) \
  FF_LAVU_71(X, av_opt_get_array) \
  X(av_opt_eval_flags) \
  X(av_opt_eval_int) \
  FF_LAVU_71(X, av_opt_eval_uint) \
  X(av_opt_eval_int64) \
  X(av_opt_eval_float) \
  X(av_opt_eval_double) \
  X(av_opt_eval_q) \
  X(av_opt_ptr) \
  X(av_opt_is_set_to_default) \
  X(av_opt_is_set_to_default_by_name) \
  X(av_opt_flag_is_set) \
  X(av_opt_serialize) \
  X(av_opt_freep_ranges) \
  X(av_opt_query_ranges) \
  X(av_opt_query_ranges_default) \
  X(av_parse_ratio) \
  X(av_parse_video_size) \
  X(av_parse_video_rate) \
  X(av_parse_color) \
  X(av_get_known_color_name) \
  X(av_parse_time) \
  X(av_find_info_tag) \
  X(av_small_strptime) \
  X(av_timegm) \
  X(av_get_bits_per_pixel) \
  X(av_get_padded_bits_per_pixel) \
  X(av_pix_fmt_desc_get) \
  X(av_pix_fmt_desc_next) \
  X(av_pix_fmt_desc_get_id) \
  X(av_pix_fmt_get_chroma_sub_sample) \
  X(av_pix_fmt_count_planes) \
  X(av_color_range_name) \
  X(av_color_range_from_name) \
  X(av_color_primaries_name) \
  X(av_color_primaries_from_name) \
  X(av_color_transfer_name) \
  X(av_color_transfer_from_name) \
  X(av_color_space_name) \
  X(av_color_space_from_name) \
  X(av_chroma_location_name) \
  X(av_chroma_location_from_name) \
  FF_LAVU_71(X, av_chroma_location_enum_to_pos) \
  X(av_get_pix_fmt) \
  X(av_get_pix_fmt_name) \
  X(av_get_pix_fmt_string) \
  X(av_pix_fmt_swap_endianness) \
  X(av_get_pix_fmt_loss) \
  X(av_find_best_pix_fmt_of_2) \
  X(av_reduce) \
  X(av_nearer_q) \
  X(av_find_nearest_q_idx) \
  X(av_q2intfloat) \
  X(av_get_sample_fmt_name) \
  X(av_get_sample_fmt) \
  X(av_get_alt_sample_fmt) \
  X(av_get_packed_sample_fmt) \
  X(av_get_planar_sample_fmt) \
  X(av_get_sample_fmt_string) \
  X(av_get_bytes_per_sample) \
  X(av_sample_fmt_is_planar) \
  X(av_samples_get_buffer_size) \
  X(av_samples_fill_arrays) \
  X(av_samples_alloc) \
  X(av_samples_alloc_array_and_samples) \
  X(av_samples_copy) \
  X(av_samples_set_silence) \
  X(av_gettime) \
  X(av_gettime_relative) \
  X(av_gettime_relative_is_monotonic) \
  X(av_usleep) \


// swscale: 31 functions, in binding order.
#define FF_SWSCALE_FUNCS(X) \
  X(swscale_version) \
  X(swscale_configuration) \
  X(swscale_license) \
  X(sws_getCoefficients) \
  X(sws_isSupportedInput) \
  X(sws_isSupportedOutput) \
  X(sws_isSupportedEndiannessConversion) \
  X(sws_alloc_context) \
  X(sws_init_context) \
  X(sws_freeContext) \
  X(sws_getContext) \
  X(sws_scale) \
  X(sws_scale_frame) \
  X(sws_frame_start) \
  X(sws_frame_end) \
  X(sws_send_slice) \
  X(sws_receive_slice) \
  X(sws_receive_slice_alignment) \
  X(sws_setColorspaceDetails) \
  X(sws_getColorspaceDetails) \
  X(sws_allocVec) \
  X(sws_getGaussianVec) \
  X(sws_scaleVec) \
  X(sws_normalizeVec) \
  X(sws_freeVec) \
  X(sws_getDefaultFilter) \
  X(sws_freeFilter) \
  X(sws_getCachedContext) \
  X(sws_convertPalette8ToPacked32) \
  X(sws_convertPalette8ToPacked24) \
  X(sws_get_class) \


// swresample: 22 functions, in binding order.
#define FF_SWRESAMPLE_FUNCS(X) \
  X(swr_get_class) \
  X(swr_alloc) \
  X(swr_init) \
  X(swr_is_initialized) \
  X(swr_alloc_set_opts2) \
  X(swr_free) \
  X(swr_close) \
  X(swr_convert) \
  X(swr_next_pts) \
  X(swr_set_compensation) \
  X(swr_set_channel_mapping) \
  X(swr_build_matrix2) \
  X(swr_set_matrix) \
  X(swr_drop_output) \
  X(swr_inject_silence) \
  X(swr_get_delay) \
  X(swr_get_out_samples) \
  X(swresample_version) \
  X(swresample_configuration) \
  X(swresample_license) \
  X(swr_convert_frame) \
  X(swr_config_frame) \


// avcodec: 77 functions, in binding order.
#define FF_AVCODEC_FUNCS(X) \
  X(avcodec_version) \
  X(avcodec_configuration) \
  X(avcodec_license) \
  X(avcodec_alloc_context3) \
  X(avcodec_free_context) \
  X(avcodec_get_class) \
  X(avcodec_get_subtitle_rect_class) \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context) \
  X(avcodec_open2) \
  FF_LAVC_HAS_CLOSE(X, avcodec_close) \
  X(avsubtitle_free) \
  X(avcodec_default_get_buffer2) \
  X(avcodec_default_get_encode_buffer) \
  X(avcodec_align_dimensions) \
  X(avcodec_align_dimensions2) \
  X(avcodec_decode_subtitle2) \
  X(avcodec_send_packet) \
  X(avcodec_receive_frame) \
  X(avcodec_send_frame) \
  X(avcodec_receive_packet) \
  X(avcodec_get_hw_frames_parameters) \
  FF_LAVC_71(X, avcodec_get_supported_config) \
  X(av_parser_iterate) \
  X(av_parser_init) \
  X(av_parser_parse2) \
  X(av_parser_close) \
  X(avcodec_encode_subtitle) \
  X(avcodec_pix_fmt_to_codec_tag) \
  X(avcodec_find_best_pix_fmt_of_list) \
  X(avcodec_default_get_format) \
  X(avcodec_string) \
  X(avcodec_default_execute) \
  X(avcodec_default_execute2) \
  X(avcodec_fill_audio_frame) \
  X(avcodec_flush_buffers) \
  X(av_get_audio_frame_duration) \
  X(av_fast_padded_malloc) \
  X(av_fast_padded_mallocz) \
  X(avcodec_is_open) \
  X(av_codec_iterate) \
  X(avcodec_find_decoder) \
  X(avcodec_find_decoder_by_name) \
  X(avcodec_find_encoder) \
  X(avcodec_find_encoder_by_name) \
  X(av_codec_is_encoder) \
  X(av_codec_is_decoder) \
  X(av_get_profile_name) \
  X(avcodec_get_hw_config) \
  FF_LAVC_PACKET_SIDE_DATA(X, av_packet_side_data_new) \
  FF_LAVC_PACKET_SIDE_DATA(X, av_packet_side_data_add) \
  FF_LAVC_PACKET_SIDE_DATA(X, av_packet_side_data_get) \
  FF_LAVC_PACKET_SIDE_DATA(X, av_packet_side_data_remove) \
  FF_LAVC_PACKET_SIDE_DATA(X, av_packet_side_data_free) \
  X(av_packet_side_data_name) \
  X(av_packet_alloc) \
  X(av_packet_clone) \
  X(av_packet_free) \
  FF_LAVC_HAS_INIT_PACKET(X, av_init_packet) \
  X(av_new_packet) \
  X(av_shrink_packet) \
  X(av_grow_packet) \
  X(av_packet_from_data) \
  X(av_packet_new_side_data) \
  X(av_packet_add_side_data) \
  X(av_packet_shrink_side_data) \
  X(av_packet_get_side_data) \
  X(av_packet_pack_dictionary) \
  X(av_packet_unpack_dictionary) \
  X(av_packet_free_side_data) \
  X(av_packet_ref) \
  X(av_packet_unref) \
  X(av_packet_move_ref) \
  X(av_packet_copy_props) \
  X(av_packet_make_refcounted) \
  X(av_packet_make_writable) \
  X(av_packet_rescale_ts) \


// avformat: 143 functions, in binding order.
#define FF_AVFORMAT_FUNCS(X) \
  X(av_disposition_from_string) \
  X(av_disposition_to_string) \
  X(av_get_packet) \
  X(av_append_packet) \
  X(av_stream_get_parser) \
  X(av_format_inject_global_side_data) \
  X(av_fmt_ctx_get_duration_estimation_method) \
  X(avformat_version) \
  X(avformat_configuration) \
  X(avformat_license) \
  X(avformat_network_init) \
  X(avformat_network_deinit) \
  X(av_muxer_iterate) \
  X(av_demuxer_iterate) \
  X(avformat_alloc_context) \
  X(avformat_free_context) \
  X(avformat_get_class) \
  X(av_stream_get_class) \
  FF_LAVF_71(X, av_stream_group_get_class) \
  FF_LAVF_71(X, avformat_stream_group_name) \
  FF_LAVF_71(X, avformat_stream_group_create) \
  X(avformat_new_stream) \
  FF_LAVF_71(X, avformat_stream_group_add_stream) \
  FF_LAVF_HAS_STREAM_SIDE_DATA(X, av_stream_add_side_data) \
  FF_LAVF_HAS_STREAM_SIDE_DATA(X, av_stream_new_side_data) \
  FF_LAVF_HAS_STREAM_SIDE_DATA(X, av_stream_get_side_data) \
  X(av_new_program) \
  X(avformat_alloc_output_context2) \
  X(av_find_input_format) \
  X(av_probe_input_format) \
  X(av_probe_input_format2) \
  X(av_probe_input_format3) \
  X(av_probe_input_buffer2) \
  X(av_probe_input_buffer) \
  X(avformat_open_input) \
  X(avformat_find_stream_info) \
  X(av_find_program_from_stream) \
  X(av_program_add_stream_index) \
  X(av_find_best_stream) \
  X(av_read_frame) \
  X(av_seek_frame) \
  X(avformat_seek_file) \
  X(avformat_flush) \
  X(av_read_play) \
  X(av_read_pause) \
  X(avformat_close_input) \
  X(avpriv_set_pts_info) \
  X(avformat_write_header) \
  X(avformat_init_output) \
  X(av_write_frame) \
  X(av_interleaved_write_frame) \
  X(av_write_uncoded_frame) \
  X(av_interleaved_write_uncoded_frame) \
  X(av_write_uncoded_frame_query) \
  X(av_write_trailer) \
  X(av_guess_format) \
  X(av_guess_codec) \
  X(av_get_output_timestamp) \
  X(av_hex_dump) \
  X(av_hex_dump_log) \
  X(av_pkt_dump2) \
  X(av_pkt_dump_log2) \
  X(av_codec_get_id) \
  X(av_codec_get_tag) \
  X(av_codec_get_tag2) \
  X(av_find_default_stream_index) \
  X(av_index_search_timestamp) \
  X(avformat_index_get_entries_count) \
  X(avformat_index_get_entry) \
  X(avformat_index_get_entry_from_timestamp) \
  X(av_add_index_entry) \
  X(av_url_split) \
  X(av_dump_format) \
  X(av_get_frame_filename2) \
  X(av_get_frame_filename) \
  X(av_filename_number_test) \
  X(av_sdp_create) \
  X(av_match_ext) \
  X(avformat_query_codec) \
  X(avformat_get_riff_video_tags) \
  X(avformat_get_riff_audio_tags) \
  X(avformat_get_mov_video_tags) \
  X(avformat_get_mov_audio_tags) \
  X(avformat_match_stream_specifier) \
  X(avformat_queue_attached_pictures) \
  X(avformat_transfer_internal_stream_timing_info) \
  X(avio_find_protocol_name) \
  X(avio_check) \
  X(avio_open_dir) \
  X(avio_read_dir) \
  X(avio_close_dir) \
  X(avio_free_directory_entry) \
  X(avio_alloc_context) \
  X(avio_context_free) \
  X(avio_w8) \
  X(avio_write) \
  X(avio_wl64) \
  X(avio_wb64) \
  X(avio_wl32) \
  X(avio_wb32) \
  X(avio_wl24) \
  X(avio_wb24) \
  X(avio_wl16) \
  X(avio_wb16) \
  X(avio_put_str) \
  X(avio_put_str16le) \
  X(avio_put_str16be) \
  X(avio_write_marker) \
  X(avio_seek) \
  X(avio_skip) \
  X(avio_size) \
  X(avio_feof) \
  X(avio_vprintf) \
  X(avio_printf) \
  X(avio_flush) \
  X(avio_read) \
  X(avio_read_partial) \
  X(avio_r8) \
  X(avio_rl16) \
  X(avio_rl24) \
  X(avio_rl32) \
  X(avio_rl64) \
  X(avio_rb16) \
  X(avio_rb24) \
  X(avio_rb32) \
  X(avio_rb64) \
  X(avio_get_str) \
  X(avio_get_str16le) \
  X(avio_get_str16be) \
  X(avio_open) \
  X(avio_open2) \
  X(avio_close) \
  X(avio_closep) \
  X(avio_open_dyn_buf) \
  X(avio_get_dyn_buf) \
  X(avio_close_dyn_buf) \
  X(avio_enum_protocols) \
  X(avio_protocol_get_class) \
  X(avio_pause) \
  X(avio_seek_time) \
  X(avio_read_to_bprint) \
  X(avio_accept) \
  X(avio_handshake) \


// avfilter: 61 functions, in binding order.
#define FF_AVFILTER_FUNCS(X) \
  X(avfilter_version) \
  X(avfilter_configuration) \
  X(avfilter_license) \
  X(avfilter_filter_pad_count) \
  X(avfilter_pad_get_name) \
  X(avfilter_pad_get_type) \
  X(avfilter_link) \
  X(avfilter_link_free) \
  X(avfilter_config_links) \
  X(avfilter_process_command) \
  X(av_filter_iterate) \
  X(avfilter_get_by_name) \
  X(avfilter_init_str) \
  X(avfilter_init_dict) \
  X(avfilter_free) \
  X(avfilter_insert_filter) \
  X(avfilter_get_class) \
  X(avfilter_graph_alloc) \
  X(avfilter_graph_alloc_filter) \
  X(avfilter_graph_get_filter) \
  X(avfilter_graph_create_filter) \
  X(avfilter_graph_set_auto_convert) \
  X(avfilter_graph_config) \
  X(avfilter_graph_free) \
  X(avfilter_inout_alloc) \
  X(avfilter_inout_free) \
  X(avfilter_graph_parse) \
  X(avfilter_graph_parse_ptr) \
  X(avfilter_graph_parse2) \
  FF_LAVFI_60(X, avfilter_graph_segment_parse) \
  FF_LAVFI_60(X, avfilter_graph_segment_create_filters) \
  FF_LAVFI_60(X, avfilter_graph_segment_apply_opts) \
  FF_LAVFI_60(X, avfilter_graph_segment_init) \
  FF_LAVFI_60(X, avfilter_graph_segment_link) \
  FF_LAVFI_60(X, avfilter_graph_segment_apply) \
  FF_LAVFI_60(X, avfilter_graph_segment_free) \
  X(avfilter_graph_send_command) \
  X(avfilter_graph_queue_command) \
  X(avfilter_graph_dump) \
  X(avfilter_graph_request_oldest) \
  X(av_buffersink_get_frame_flags) \
  X(av_buffersink_set_frame_size) \
  X(av_buffersink_get_type) \
  X(av_buffersink_get_format) \
  X(av_buffersink_get_w) \
  X(av_buffersink_get_h) \
  FF_LAVFI_71(X, av_buffersink_get_colorspace) \
  FF_LAVFI_71(X, av_buffersink_get_color_range) \
  X(av_buffersink_get_channels) \
  X(av_buffersink_get_ch_layout) \
  X(av_buffersink_get_sample_rate) \
  X(av_buffersink_get_hw_frames_ctx) \
  X(av_buffersink_get_frame) \
  X(av_buffersink_get_samples) \
  X(av_buffersrc_get_nb_failed_requests) \
  X(av_buffersrc_parameters_alloc) \
  X(av_buffersrc_parameters_set) \
  X(av_buffersrc_write_frame) \
  X(av_buffersrc_add_frame) \
  X(av_buffersrc_add_frame_flags) \
  X(av_buffersrc_close) \


// avdevice: 14 functions, in binding order.
#define FF_AVDEVICE_FUNCS(X) \
  X(avdevice_version) \
  X(avdevice_configuration) \
  X(avdevice_license) \
  X(avdevice_register_all) \
  X(av_input_audio_device_next) \
  X(av_input_video_device_next) \
  X(av_output_audio_device_next) \
  X(av_output_video_device_next) \
  X(avdevice_app_to_dev_control_message) \
  X(avdevice_dev_to_app_control_message) \
  X(avdevice_list_devices) \
  X(avdevice_free_list_devices) \
  X(avdevice_list_input_sources) \
  X(avdevice_list_output_sinks) \

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace ff {
// Takes the exact pointer type from the FFmpeg header, including variadic parameters and enum
// types, so a call through ff:: is checked by the compiler like a direct call. The deprecation
// warning is switched off around the lists because naming a deprecated function inside decltype
// would warn as well, in every unit that includes this header.
#define FF_DECLARE_FUNCTION_VARIABLE(name) extern decltype(&::name) name;
// A name added to one of the lists gets its declaration here and its definition, binding,
// unbinding and place in ForEachFFmpegFunction from the same entry; nothing else has to be edited.
// The name must be declared by the FFmpeg headers in use, otherwise decltype does not compile,
// which is why functions that exist only in some header versions go through a gate. Calling a
// variable that is still null is undefined behaviour, so code that can run without the library
// tests the variable first.
FF_AVUTIL_FUNCS(FF_DECLARE_FUNCTION_VARIABLE)
FF_SWSCALE_FUNCS(FF_DECLARE_FUNCTION_VARIABLE)
FF_SWRESAMPLE_FUNCS(FF_DECLARE_FUNCTION_VARIABLE)
FF_AVCODEC_FUNCS(FF_DECLARE_FUNCTION_VARIABLE)
FF_AVFORMAT_FUNCS(FF_DECLARE_FUNCTION_VARIABLE)
FF_AVFILTER_FUNCS(FF_DECLARE_FUNCTION_VARIABLE)
FF_AVDEVICE_FUNCS(FF_DECLARE_FUNCTION_VARIABLE)
#undef FF_DECLARE_FUNCTION_VARIABLE
}  // namespace ff
#pragma GCC diagnostic pop

// The library's export of that name, or null.
void* FFmpegExport(void* handle, const char* name);

// Stores the library's export of that name into the variable; null when the
// library has no such export.
template <class F>
void BindFFmpegFunction(void* handle, const char* name, F& variable) {
  // F is deduced from the variable, so the cast always yields that variable's own type. The lookup
  // goes by name alone and cannot check the signature: the loaded library must be binary
  // compatible with the headers this was compiled against, or calls would pass arguments and
  // structures in the wrong layout. The assignment is unconditional, so a failed lookup also wipes
  // an address from an earlier binding. POSIX systems support turning dlsym's void* into a
  // function pointer.
  variable = reinterpret_cast<F>(FFmpegExport(handle, name));
}

// One bind procedure per library (called by the loader with the library's
// path and handle) and one unbind procedure that empties its variables.
void BindAVUtil(const String& path, void* handle);
// All bind procedures share this signature, so they can be called through one function type. This
// list has no gated entries: whichever FFmpeg headers are used, the same variables exist, and a
// null one after binding means that the lookup failed for the loaded library.
void BindSWScale(const String& path, void* handle);
// Binding only looks up names and calls no FFmpeg function, so the bind procedures do not depend
// on each other's order. Using the functions does: swr_alloc_set_opts2 takes channel layouts and
// sample formats, whose helper functions, such as av_channel_layout_default, are variables of the
// avutil list.
void BindSWResample(const String& path, void* handle);
// The packet functions, such as av_packet_alloc and av_packet_unref, belong to this list, while
// the frame functions belong to avutil's. A loop that only reads packets with av_read_frame
// therefore needs avcodec bound too, and one that decodes them needs avutil for its frames. Gated
// entries such as avcodec_close have no variable at all with some headers, so code that names them
// must stand under the same condition or it does not compile.
void BindAVCodec(const String& path, void* handle);
// Covers the avio functions as well as the container functions, so reading through a custom I/O
// context made with avio_alloc_context takes no further library for the context itself. The buffer
// handed to that context has to come from av_malloc, which is an avutil variable, so avutil must
// be bound by then. Side data functions of streams and the stream group functions are gated, each
// group by its own condition.
void BindAVFormat(const String& path, void* handle);
// The buffer source and sink functions are part of this list, so a graph can be built, fed and
// drained with these variables, plus avutil's for the frames that pass through it. Two different
// gates apply: the avfilter_graph_segment functions depend on one, the sink's colour space and
// colour range getters on the other, so having the first group does not mean having the second.
void BindAVFilter(const String& path, void* handle);
// avdevice_register_all is looked up here but not called. Binding alone therefore makes no device
// known to FFmpeg; a caller has to run that function through its variable before
// av_find_input_format, an avformat variable, can find a device by name.
void BindAVDevice(const String& path, void* handle);
// Empties, among others, av_dict_get and av_log_set_callback: GetMetadataTag then answers with its
// default and RouteFFmpegLogToDebugLog returns without installing anything. A callback that FFmpeg
// already holds is not withdrawn by this. Frames, buffers and dictionaries are released through
// variables of this list (av_frame_free, av_buffer_unref, av_dict_free), so they have to be gone
// first.
void UnbindAVUtil();
// The variables are plain pointers without a lock or atomic access. Binding and unbinding must
// therefore not overlap with another thread that reads or calls them; a null test followed by a
// call gives no protection, because the variable can be emptied between the two.
void UnbindSWScale();
// swr_free is emptied together with the rest, so a resampler context that is still alive can no
// longer be released through ff. Owners of such contexts have to let go of them before this runs.
void UnbindSWResample();
// Codec contexts and packets need avcodec_free_context and av_packet_free from this list for their
// release. As packets are also used while demuxing, open inputs should be finished before this
// call as well, not only decoders.
void UnbindAVCodec();
// Inputs are closed with avformat_close_input and custom I/O contexts freed with
// avio_context_free, both emptied here, so they must be closed beforehand.
void UnbindAVFormat();
// Freeing a graph with avfilter_graph_free also frees the filters in it, but that has to happen
// while the variable is still set. Afterwards a null test on any function of this list reports it
// as unavailable until the next bind.
void UnbindAVFilter();
// After the library itself is closed with dlclose, addresses taken from it point to unmapped code.
// Emptying the variables turns such leftovers into nulls that callers can test for, which is why
// unbinding belongs with unloading for each of the seven libraries.
void UnbindAVDevice();

// Walks every function variable: its library's base name ("avutil" ...), the
// function's name and whether the variable is bound.
void ForEachFFmpegFunction(const std::function<void(const char* library, const char* name, bool bound)>& visit);

// One row of the error table: an FFmpeg error value and its message (UTF-8).
struct TErrorItem {
  // Stored exactly as FFmpeg functions return it, which means negative: ENOENT is 2 on Linux, and
  // AVERROR makes it -2. Compare it with a returned value without changing the sign. The errno
  // rows take their numbers from the platform the program is compiled for, so code should use the
  // AVERROR names and not fixed numbers.
  int32_t Code;
  // Points to a string literal that lives as long as the program; nobody frees it. FFmpegErrorText
  // converts it to a String on use. The rows are written as {code, message}, so the order of these
  // two fields has to stay as it is.
  const char* Message;
};
// The rows in search order; FFmpegErrorTableCount of them.
extern const TErrorItem FFmpegErrorTable[];
// The array is declared above without a size, so sizeof cannot be applied to it outside the file
// that defines it, and there is no closing row to stop at. Loops have to run from 0 up to, but not
// including, this count. The extern declaration also matters for the definition: a const at
// namespace scope would otherwise be private to its own unit and fail to link from others.
extern const size_t FFmpegErrorTableCount;

// The message of an FFmpeg error code: the first table row with that code,
// else "Error number <code> occurred"; "<name>: " in front unless the name is
// empty.
String FFmpegErrorText(const String& name, int32_t code);

// FFmpeg's own messages (its default callback writes them to standard
// error) go to the debug log instead, "ffmpeg: " in front, from the
// informative level up. The last error-level message of each thread is kept
// for TakeFFmpegErrorMessage: the reasons a user needs ("moov atom not
// found") reach FFmpeg's log only. Needs the libraries bound; calls after the
// first do nothing.
void RouteFFmpegLogToDebugLog();
// The calling thread's last error-level FFmpeg message since the previous
// call (without its line end), empty when there was none.
String TakeFFmpegErrorMessage();
// Puts a composed reason in that place (an opener that knows more than the
// log line: the error code's text with FFmpeg's own words).
void SetFFmpegErrorMessage(const String& text);

// The value of a dictionary entry (read as UTF-8), else the default.
String GetMetadataTag(const AVDictionary* dictionary, const String& key, const String& defaultValue);

// Element index of a format context's stream array; no bounds check (callers
// check against the stream count).
inline AVStream* AVStreamAt(AVStream* const* streams, int32_t index) { return streams[index]; }
