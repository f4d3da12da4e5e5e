/*
 * Gives Python the core's strict codecs and its regex substitution as plain functions in a method
 * table. Each function parses its arguments, finds the encoding or takes UTF-8 views of the
 * strings, runs the core with the GIL released, and then turns the outcome into Python objects
 * with the GIL held. Text crosses between the two sides as UTF-8, so an offset from the core may
 * have to be translated before Python can use it. The functions keep no state between calls.
 */
#include "python/text_bindings.hpp"

#include <new>
#include <string>
#include <string_view>

#include "common/ref.hpp"
#include "text/codec.hpp"
#include "text/regex.hpp"

namespace {

using core::text::Encoding;

// The encoding a Python caller named, or false with LookupError set (as codecs.lookup).
bool encoding_argument(const char* name, Encoding& encoding) {
    if (core::text::encoding_named(name, encoding)) return true;
    PyErr_Format(PyExc_LookupError, "unknown encoding: %s", name);
    return false;
}

// A bytes-like argument, released when this goes.
struct Buffer {
    // Zeroed so that obj is null until parsing fills the view, and a failed parse leaves nothing
    // to release. While the buffer is held its memory stays in place, which lets the core read it
    // without the GIL.
    Py_buffer view{};
    ~Buffer() {
        if (view.obj) PyBuffer_Release(&view);
    }
    std::string_view bytes() const { return {static_cast<const char*>(view.buf), static_cast<size_t>(view.len)}; }
};

// Runs `convert` without the GIL; false with MemoryError set when it runs out of memory.
template <class Convert>
bool run_released(Convert convert) {
    // The exception is caught inside the block because a throw out of it would skip
    // Py_END_ALLOW_THREADS and leave the thread without the GIL. Only a flag crosses over, as
    // MemoryError can be set only once the GIL is held again. For the same reason convert must not
    // call into Python.
    bool out_of_memory = false;
    Py_BEGIN_ALLOW_THREADS
    try {
        convert();
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) PyErr_NoMemory();
    return !out_of_memory;
}

// Decodes in two steps: the core turns the bytes into UTF-8, then Python builds the str from that.
// The core answers npos for success or the byte offset of the failure, which becomes the error's
// start. The end is one more, so a failure at offset 3 is reported as the range 3 to 4.
PyObject* decode(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "encoding", nullptr};
    Buffer data;
    const char* name;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*s:decode", const_cast<char**>(keywords), &data.view, &name))
        return nullptr;
    Encoding encoding;
    if (!encoding_argument(name, encoding)) return nullptr;
    std::string text;
    size_t failed = std::string::npos;
    if (!run_released([&] { failed = core::text::decode_utf8(encoding, data.bytes(), text); })) return nullptr;
    if (failed != std::string::npos) {
        dpu::Ref error(PyObject_CallFunction(PyExc_UnicodeDecodeError, "sy#nns", core::text::encoding_name(encoding),
                                             data.view.buf, data.view.len, static_cast<Py_ssize_t>(failed),
                                             static_cast<Py_ssize_t>(failed + 1), "invalid or incomplete character"));
        // The instance is built first so that it carries the range. If building it failed, the
        // exception set by that call is the one the caller sees.
        if (error) PyErr_SetObject(PyExc_UnicodeDecodeError, error.get());
        return nullptr;
    }
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

PyObject* encode(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"text", "encoding", nullptr};
    PyObject* text;
    const char* name;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Us:encode", const_cast<char**>(keywords), &text, &name))
        return nullptr;
    Encoding encoding;
    if (!encoding_argument(name, encoding)) return nullptr;
    // Lone surrogates have no UTF-8 form: pass them through so that the codec reports them where
    // they are, in the encoding asked for.
    dpu::Ref utf8(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    if (!utf8) return nullptr;
    // Points into the bytes object that utf8 owns, so utf8 has to outlive the released section.
    std::string_view in(PyBytes_AS_STRING(utf8.get()), static_cast<size_t>(PyBytes_GET_SIZE(utf8.get())));
    std::string encoded;
    size_t failed = std::string::npos;
    if (!run_released([&] { failed = core::text::encode_utf8(encoding, in, encoded); })) return nullptr;
    if (failed != std::string::npos) {
        Py_ssize_t position = 0;  // characters before the failing one: UTF-8 bytes that start one
        // The core's offset counts UTF-8 bytes, while Python wants a character index, so
        // continuation bytes (binary 10xxxxxx) are left out. For "é€" followed by a character that
        // fails, failed is 5 (two bytes and three) and position becomes 2.
        for (size_t i = 0; i < failed; ++i) position += (static_cast<unsigned char>(in[i]) & 0xC0) != 0x80;
        dpu::Ref error(PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", core::text::encoding_name(encoding),
                                             text, position, position + 1, "character not in the encoding"));
        if (error) PyErr_SetObject(PyExc_UnicodeEncodeError, error.get());
        return nullptr;
    }
    return PyBytes_FromStringAndSize(encoded.data(), static_cast<Py_ssize_t>(encoded.size()));
}

PyObject* valid_prefix(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "encoding", "at_end", nullptr};
    Buffer data;
    const char* name;
    // The parser writes an optional argument only when it is given, so this value is the default.
    // Invalid data raises nothing here: it only makes the returned length shorter.
    int at_end = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*s|p:valid_prefix", const_cast<char**>(keywords), &data.view,
                                     &name, &at_end))
        return nullptr;
    Encoding encoding;
    if (!encoding_argument(name, encoding)) return nullptr;
    size_t length;
    Py_BEGIN_ALLOW_THREADS
    length = core::text::valid_prefix(encoding, data.bytes().data(), data.bytes().size(), at_end != 0);
    Py_END_ALLOW_THREADS
    return PyLong_FromSize_t(length);
}

PyObject* block_prefix(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "encoding", nullptr};
    Buffer data;
    const char* name;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*s:block_prefix", const_cast<char**>(keywords), &data.view,
                                     &name))
        return nullptr;
    Encoding encoding;
    if (!encoding_argument(name, encoding)) return nullptr;
    size_t length;
    // Filled by the call below, where valid_prefix passes its at_end flag in the same place.
    bool cut;
    Py_BEGIN_ALLOW_THREADS
    length = core::text::valid_prefix(encoding, data.bytes().data(), data.bytes().size(), cut);
    Py_END_ALLOW_THREADS
    return Py_BuildValue("(nO)", static_cast<Py_ssize_t>(length), cut ? Py_True : Py_False);
}

// The UTF-8 form of a str, or false (no error set) for one with lone surrogates.
bool utf8_of(PyObject* text, std::string_view& utf8) {
    // The view points into a UTF-8 form that Python caches in the str itself, so it is good only
    // while the str lives. In regex_sub the args tuple keeps the strings alive for the whole call.
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (!data) {
        PyErr_Clear();
        return false;
    }
    utf8 = std::string_view(data, static_cast<size_t>(size));
    return true;
}

// Three outcomes are kept apart: None hands the call back to Python's re, ValueError says that the
// engine gave up on this text, and a tuple holds the new text and the number of replacements.
// Compiling and replacing share one released section, since both work on UTF-8 views and C++
// strings alone.
PyObject* regex_sub(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"pattern", "replacement", "text", nullptr};
    PyObject *pattern, *replacement, *text;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UUU:regex_sub", const_cast<char**>(keywords), &pattern,
                                     &replacement, &text))
        return nullptr;
    std::string_view pattern_utf8, replacement_utf8, text_utf8;
    // Lone surrogates cannot reach the core from a file: leave such calls to Python's re.
    if (!utf8_of(pattern, pattern_utf8) || !utf8_of(replacement, replacement_utf8) || !utf8_of(text, text_utf8))
        Py_RETURN_NONE;
    std::unique_ptr<core::text::Regex> regex;
    std::string why_not, result;
    size_t count = 0;
    if (!run_released([&] {
            regex = core::text::Regex::compile(pattern_utf8, replacement_utf8, why_not);
            if (regex) count = regex->replace_all(text_utf8, result);
        }))
        return nullptr;
    // Tested before count, which is still 0 without a regex and would read as a result with no
    // replacements.
    if (!regex) Py_RETURN_NONE;
    // A reserved value of count rather than a number of replacements, so it must be ruled out
    // before count is returned.
    if (count == core::text::Regex::failed) {
        PyErr_SetString(PyExc_ValueError, regex->failure().c_str());
        return nullptr;
    }
    return Py_BuildValue("(s#n)", result.data(), static_cast<Py_ssize_t>(result.size()), static_cast<Py_ssize_t>(count));
}

}  // namespace

// The functions take three arguments, which METH_KEYWORDS makes Python pass. The cast hides the
// signature from the compiler, so the flags and the function must be kept in step by hand.
PyMethodDef text_methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode)), METH_VARARGS | METH_KEYWORDS,
     "decode(data, encoding) -> str: data decoded strictly by the core's codec; UnicodeDecodeError.start is the "
     "offset of the first byte that cannot be decoded. utf-8-sig does not strip a byte order mark."},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode)), METH_VARARGS | METH_KEYWORDS,
     "encode(text, encoding) -> bytes: text encoded strictly by the core's codec; UnicodeEncodeError.start is the "
     "index of the first character the encoding cannot hold. utf-8-sig writes no byte order mark."},
    {"valid_prefix", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(valid_prefix)),
     METH_VARARGS | METH_KEYWORDS,
     "valid_prefix(data, encoding, at_end=True) -> int: the bytes from the start that form whole valid characters."},
    {"block_prefix", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(block_prefix)),
     METH_VARARGS | METH_KEYWORDS,
     "block_prefix(data, encoding) -> (int, bool): for a block more bytes may follow, the valid length and whether "
     "what stops it is a character cut by the end of the block rather than invalid bytes."},
    {"regex_sub", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(regex_sub)), METH_VARARGS | METH_KEYWORDS,
     "regex_sub(pattern, replacement, text) -> (str, int) | None: re.subn(pattern, replacement, text) through the "
     "core's regex engine, or None when it cannot give Python's meaning, an invalid replacement included (re then "
     "gives the result or the error). The pattern must pass re.compile first. ValueError when the engine gives up "
     "on the text."},
    {nullptr, nullptr, 0, nullptr},
};
