// The libzip functions the core calls, loaded at the first of them (common/on_demand.h).
#include <zip.h>

#include <cstdarg>

#include "core/common/on_demand.h"

// The libzip calls of the core end in the functions defined here, which find the real ones in the
// shared library at their first use and pass arguments and results through unchanged. Archive,
// source and error objects are therefore libzip's own, with its usual ownership rules. Only the
// command bitmap, whose argument list has no fixed length, is computed locally.
#define ZIP(ret, name, params, args) HEYE_ON_DEMAND("libzip.so.4", ret, name, params, args)

// The third argument must repeat the header's parameter list and the fourth must name the same
// parameters in the same order. The compiler catches a differing signature, but not two swapped
// arguments of compatible types.
ZIP(zip_t*, zip_open, (const char* path, int flags, int* error), (path, flags, error))
ZIP(zip_t*, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t* error),
    (source, flags, error))
ZIP(int, zip_close, (zip_t * archive), (archive))
ZIP(void, zip_discard, (zip_t * archive), (archive))
ZIP(const char*, zip_strerror, (zip_t * archive), (archive))
ZIP(zip_int64_t, zip_dir_add, (zip_t * archive, const char* name, zip_flags_t flags), (archive, name, flags))
ZIP(zip_int64_t, zip_file_add, (zip_t * archive, const char* name, zip_source_t* source, zip_flags_t flags),
    (archive, name, source, flags))
ZIP(int, zip_set_file_compression,
    (zip_t * archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t level),
    (archive, index, method, level))
ZIP(zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags))
ZIP(const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
    (archive, index, flags))
ZIP(zip_int64_t, zip_name_locate, (zip_t * archive, const char* name, zip_flags_t flags),
    (archive, name, flags))
ZIP(int, zip_stat_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
    (archive, index, flags, stat))
ZIP(void, zip_stat_init, (zip_stat_t * stat), (stat))
ZIP(zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
    (archive, index, flags))
ZIP(zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t length), (file, buffer, length))
ZIP(int, zip_fclose, (zip_file_t * file), (file))
ZIP(const char*, zip_file_strerror, (zip_file_t * file), (file))
ZIP(zip_source_t*, zip_source_buffer, (zip_t * archive, const void* data, zip_uint64_t length, int freep),
    (archive, data, length, freep))
ZIP(zip_source_t*, zip_source_buffer_create,
    (const void* data, zip_uint64_t length, int freep, zip_error_t* error), (data, length, freep, error))
ZIP(zip_source_t*, zip_source_file,
    (zip_t * archive, const char* file, zip_uint64_t start, zip_int64_t length),
    (archive, file, start, length))
ZIP(zip_source_t*, zip_source_function, (zip_t * archive, zip_source_callback callback, void* userdata),
    (archive, callback, userdata))
ZIP(void, zip_source_free, (zip_source_t * source), (source))
ZIP(void, zip_error_init, (zip_error_t * error), (error))
ZIP(void, zip_error_init_with_code, (zip_error_t * error, int code), (error, code))
ZIP(void, zip_error_fini, (zip_error_t * error), (error))
ZIP(void, zip_error_set, (zip_error_t * error, int ze, int se), (error, ze, se))
ZIP(int, zip_error_code_zip, (const zip_error_t* error), (error))
ZIP(const char*, zip_error_strerror, (zip_error_t * error), (error))
ZIP(zip_int64_t, zip_error_to_data, (const zip_error_t* error, void* data, zip_uint64_t length),
    (error, data, length))

// A list of commands ended by -1, which cannot be handed on: the mask is what libzip itself computes.
extern "C" zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t first, ...) {
  // Each command sets the bit at its own number, so the named first command must be a real one,
  // not the terminator.
  zip_int64_t bitmap = ZIP_SOURCE_MAKE_COMMAND_BITMASK(first);
  va_list more;
  // The remaining commands are read as int, the type an enumerator of this enum is promoted to in
  // a variable argument list.
  va_start(more, first);
  // Zero cannot end the list because ZIP_SOURCE_OPEN is 0; a negative value does. OPEN, READ,
  // CLOSE and -1 give 1 | 2 | 4 = 7. Naming a command twice changes nothing.
  for (int command = va_arg(more, int); command >= 0; command = va_arg(more, int))
    bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(command);
  va_end(more);
  return bitmap;
}
