// The GStreamer and libnice functions the WebRTC stack calls, resolved at run time. The
// program maps GStreamer, its WebRTC and SDP libraries, libnice and what they pull in
// (GUPnP, libsoup, ICU...: some 8 MB resident) only once a remote view or host first
// starts the stack, not at every start. GLib and GObject stay linked: the secret store
// uses them already.
//
// Included after the GStreamer and libnice headers by stack.cpp, where each name below then
// stands for the table's entry, including inside the headers' own macros (the type checks'
// `gst_…_get_type()`). The headers' static inline helpers were compiled against the real
// names before this point: the one stack.cpp calls is redefined at the end. stack_symbols.cpp, which fills
// the table, sees the real names (KESTRANE_STACK_SYMBOLS_REAL_NAMES).
#pragma once

#include <string>

// Every function the stack calls, in one list; a new call is added here first.
#define KESTRANE_STACK_SYMBOLS(X)                                                                     \
  X(gst_bin_add) X(gst_bin_get_type) X(gst_buffer_list_get) X(gst_buffer_list_length)                  \
  X(gst_buffer_map) X(gst_buffer_unmap) X(gst_bus_create_watch) X(gst_debug_add_log_function)         \
  X(gst_debug_category_get_name) X(gst_debug_category_get_threshold) X(gst_debug_level_get_name)      \
  X(gst_debug_message_get) X(gst_debug_remove_log_function) X(gst_element_factory_make)               \
  X(gst_element_get_factory) X(gst_element_get_static_pad) X(gst_element_get_type)                    \
  X(gst_element_set_state) X(gst_init) X(gst_mini_object_unref) X(gst_object_ref)                     \
  X(gst_object_ref_sink) X(gst_object_unref) X(gst_pad_add_probe) X(gst_pipeline_get_bus)             \
  X(gst_pipeline_get_type) X(gst_pipeline_new) X(gst_plugin_feature_get_type) X(gst_promise_get_reply) \
  X(gst_promise_new_with_change_func) X(gst_promise_wait) X(gst_sdp_message_as_text)                  \
  X(gst_sdp_message_free) X(gst_sdp_message_new_from_text) X(gst_structure_free) X(gst_structure_get) \
  X(gst_structure_has_field) X(gst_structure_new) X(gst_webrtc_data_channel_close)                    \
  X(gst_webrtc_data_channel_get_type) X(gst_webrtc_data_channel_send_data_full)                       \
  X(gst_webrtc_ice_candidate_stats_free) X(gst_webrtc_ice_get_selected_pair) X(gst_webrtc_ice_get_type) \
  X(gst_webrtc_session_description_free) X(gst_webrtc_session_description_get_type)                   \
  X(gst_webrtc_session_description_new) X(nice_address_get_port) X(nice_address_to_string)            \
  X(nice_agent_close_async) X(nice_debug_disable) X(nice_debug_enable)

namespace kestrane::remote::stack_symbols {

struct Table {
#define KESTRANE_STACK_SYMBOL_MEMBER(name) decltype(&::name) name = nullptr;
  KESTRANE_STACK_SYMBOLS(KESTRANE_STACK_SYMBOL_MEMBER)
#undef KESTRANE_STACK_SYMBOL_MEMBER
};

// Filled once by `load`; read without a lock afterwards.
inline Table table;

// Opens the libraries and resolves every entry, once per process and from any thread;
// later calls return the first outcome. Empty on success, else the loader's text.
const std::string& load();

}  // namespace kestrane::remote::stack_symbols

#ifndef KESTRANE_STACK_SYMBOLS_REAL_NAMES

// GStreamer's own wrappers of these two compare with its default log function, which the
// stack names as null instead.
#undef gst_debug_add_log_function
#undef gst_debug_remove_log_function

#define gst_bin_add (::kestrane::remote::stack_symbols::table.gst_bin_add)
#define gst_bin_get_type (::kestrane::remote::stack_symbols::table.gst_bin_get_type)
#define gst_buffer_list_get (::kestrane::remote::stack_symbols::table.gst_buffer_list_get)
#define gst_buffer_list_length (::kestrane::remote::stack_symbols::table.gst_buffer_list_length)
#define gst_buffer_map (::kestrane::remote::stack_symbols::table.gst_buffer_map)
#define gst_buffer_unmap (::kestrane::remote::stack_symbols::table.gst_buffer_unmap)
#define gst_bus_create_watch (::kestrane::remote::stack_symbols::table.gst_bus_create_watch)
#define gst_debug_add_log_function (::kestrane::remote::stack_symbols::table.gst_debug_add_log_function)
#define gst_debug_category_get_name (::kestrane::remote::stack_symbols::table.gst_debug_category_get_name)
#define gst_debug_category_get_threshold (::kestrane::remote::stack_symbols::table.gst_debug_category_get_threshold)
#define gst_debug_level_get_name (::kestrane::remote::stack_symbols::table.gst_debug_level_get_name)
#define gst_debug_message_get (::kestrane::remote::stack_symbols::table.gst_debug_message_get)
#define gst_debug_remove_log_function (::kestrane::remote::stack_symbols::table.gst_debug_remove_log_function)
#define gst_element_factory_make (::kestrane::remote::stack_symbols::table.gst_element_factory_make)
#define gst_element_get_factory (::kestrane::remote::stack_symbols::table.gst_element_get_factory)
#define gst_element_get_static_pad (::kestrane::remote::stack_symbols::table.gst_element_get_static_pad)
#define gst_element_get_type (::kestrane::remote::stack_symbols::table.gst_element_get_type)
#define gst_element_set_state (::kestrane::remote::stack_symbols::table.gst_element_set_state)
#define gst_init (::kestrane::remote::stack_symbols::table.gst_init)
#define gst_mini_object_unref (::kestrane::remote::stack_symbols::table.gst_mini_object_unref)
#define gst_object_ref (::kestrane::remote::stack_symbols::table.gst_object_ref)
#define gst_object_ref_sink (::kestrane::remote::stack_symbols::table.gst_object_ref_sink)
#define gst_object_unref (::kestrane::remote::stack_symbols::table.gst_object_unref)
#define gst_pad_add_probe (::kestrane::remote::stack_symbols::table.gst_pad_add_probe)
#define gst_pipeline_get_bus (::kestrane::remote::stack_symbols::table.gst_pipeline_get_bus)
#define gst_pipeline_get_type (::kestrane::remote::stack_symbols::table.gst_pipeline_get_type)
#define gst_pipeline_new (::kestrane::remote::stack_symbols::table.gst_pipeline_new)
#define gst_plugin_feature_get_type (::kestrane::remote::stack_symbols::table.gst_plugin_feature_get_type)
#define gst_promise_get_reply (::kestrane::remote::stack_symbols::table.gst_promise_get_reply)
#define gst_promise_new_with_change_func (::kestrane::remote::stack_symbols::table.gst_promise_new_with_change_func)
#define gst_promise_wait (::kestrane::remote::stack_symbols::table.gst_promise_wait)
#define gst_sdp_message_as_text (::kestrane::remote::stack_symbols::table.gst_sdp_message_as_text)
#define gst_sdp_message_free (::kestrane::remote::stack_symbols::table.gst_sdp_message_free)
#define gst_sdp_message_new_from_text (::kestrane::remote::stack_symbols::table.gst_sdp_message_new_from_text)
#define gst_structure_free (::kestrane::remote::stack_symbols::table.gst_structure_free)
#define gst_structure_get (::kestrane::remote::stack_symbols::table.gst_structure_get)
#define gst_structure_has_field (::kestrane::remote::stack_symbols::table.gst_structure_has_field)
#define gst_structure_new (::kestrane::remote::stack_symbols::table.gst_structure_new)
#define gst_webrtc_data_channel_close (::kestrane::remote::stack_symbols::table.gst_webrtc_data_channel_close)
#define gst_webrtc_data_channel_get_type (::kestrane::remote::stack_symbols::table.gst_webrtc_data_channel_get_type)
#define gst_webrtc_data_channel_send_data_full (::kestrane::remote::stack_symbols::table.gst_webrtc_data_channel_send_data_full)
#define gst_webrtc_ice_candidate_stats_free (::kestrane::remote::stack_symbols::table.gst_webrtc_ice_candidate_stats_free)
#define gst_webrtc_ice_get_selected_pair (::kestrane::remote::stack_symbols::table.gst_webrtc_ice_get_selected_pair)
#define gst_webrtc_ice_get_type (::kestrane::remote::stack_symbols::table.gst_webrtc_ice_get_type)
#define gst_webrtc_session_description_free (::kestrane::remote::stack_symbols::table.gst_webrtc_session_description_free)
#define gst_webrtc_session_description_get_type (::kestrane::remote::stack_symbols::table.gst_webrtc_session_description_get_type)
#define gst_webrtc_session_description_new (::kestrane::remote::stack_symbols::table.gst_webrtc_session_description_new)
#define nice_address_get_port (::kestrane::remote::stack_symbols::table.nice_address_get_port)
#define nice_address_to_string (::kestrane::remote::stack_symbols::table.nice_address_to_string)
#define nice_agent_close_async (::kestrane::remote::stack_symbols::table.nice_agent_close_async)
#define nice_debug_disable (::kestrane::remote::stack_symbols::table.nice_debug_disable)
#define nice_debug_enable (::kestrane::remote::stack_symbols::table.nice_debug_enable)

// An inline helper of the headers, through the table.
#define gst_promise_unref(promise) gst_mini_object_unref(GST_MINI_OBJECT_CAST(promise))

#endif  // KESTRANE_STACK_SYMBOLS_REAL_NAMES
