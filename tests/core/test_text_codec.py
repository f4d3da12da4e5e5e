"""The core's codecs against Python's (strict errors): whole tables swept, arbitrary bytes and
text from Hypothesis, error offsets, names, and what a block cut mid-character gives."""
import codecs

import pytest
from hypothesis import given, settings, strategies as st

from dataprocess import _core

GB = ("gbk", "gb2312", "gb18030")
ALL = GB + ("utf-8", "utf-8-sig")


def python_codec(encoding):
    # The core leaves a byte order mark to the scanner: its utf-8-sig converts as utf-8 does.
    return "utf-8" if encoding == "utf-8-sig" else encoding


def python_decode(data, encoding):
    """Python's decoded text, or the offset of its error."""
    try:
        return data.decode(python_codec(encoding))
    except UnicodeDecodeError as error:
        return error.start


def core_decode(data, encoding):
    try:
        text = _core.decode(data, encoding)
    except UnicodeDecodeError as error:
        assert error.encoding == encoding and error.object == data
        return error.start
    assert _core.valid_prefix(data, encoding) == len(data)
    return text


def python_encode(text, encoding):
    try:
        return text.encode(python_codec(encoding))
    except UnicodeEncodeError as error:
        return error.start


def core_encode(text, encoding):
    try:
        return _core.encode(text, encoding)
    except UnicodeEncodeError as error:
        assert error.encoding == encoding and error.object == text
        return error.start


def mismatches(pairs):
    return [(case, got, expected) for case, got, expected in pairs if got != expected]


@pytest.mark.parametrize("encoding", GB)
def test_every_two_byte_sequence_decodes_as_python_does(encoding):
    # Between other characters, so that the offset of an error is checked too.
    cases = [b"a" + bytes([lead, trail]) + b"z" for lead in range(0x80, 0x100) for trail in range(0x100)]
    assert mismatches((case, core_decode(case, encoding), python_decode(case, encoding)) for case in cases) == []


def test_every_four_byte_gb18030_sequence_below_u10000_decodes_as_python_does():
    cases = [b"\xd6\xd0" + bytes([b1, b2, b3, b4])
             for b1 in range(0x81, 0x85) for b2 in range(0x30, 0x3A) for b3 in range(0x81, 0xFF) for b4 in range(0x30, 0x3A)]
    assert mismatches((case, core_decode(case, "gb18030"), python_decode(case, "gb18030")) for case in cases) == []


def test_gb18030_supplementary_planes_decode_and_encode_as_python_does():
    text = "".join(chr(code) for code in range(0x10000, 0x110000))
    encoded = text.encode("gb18030")
    assert _core.encode(text, "gb18030") == encoded
    assert _core.decode(encoded, "gb18030") == text


@pytest.mark.parametrize("sequence", [
    b"\x84\x31\xa4\x39",  # the last BMP four-byte sequence
    b"\x84\x31\xa5\x30",  # one past it
    b"\x85\x30\x81\x30",  # between the BMP and the supplementary ranges
    b"\x8f\x39\xfe\x39",
    b"\x90\x30\x81\x30",  # U+10000
    b"\xe3\x32\x9a\x35",  # U+10FFFF
    b"\xe3\x32\x9a\x36",  # one past U+10FFFF
    b"\xfe\x39\xfe\x39",
    b"\x81\x30\x81\x29", b"\x81\x30\x7f\x30", b"\x81\x30\xff\x30", b"\x80\x30\x81\x30", b"\xff\x30\x81\x30",
])
def test_gb18030_four_byte_edges_decode_as_python_does(sequence):
    case = b"ab" + sequence + b"c"
    assert core_decode(case, "gb18030") == python_decode(case, "gb18030")


@pytest.mark.parametrize("encoding", GB + ("utf-8",))
def test_every_bmp_character_encodes_as_python_does(encoding):
    # Surrogates included: Python refuses them in every one of these encodings.
    cases = ["a" + chr(code) + "z" for code in range(0x80, 0x10000)]
    assert mismatches((case, core_encode(case, encoding), python_encode(case, encoding)) for case in cases) == []


@pytest.mark.parametrize("data", [
    b"\xc0\x80", b"\xc1\xbf", b"\xe0\x80\x80", b"\xe0\x9f\xbf", b"\xf0\x80\x80\x80", b"\xf0\x8f\xbf\xbf",  # overlong
    b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xed\x9f\xbf",  # surrogates, and the last character before them
    b"\xf4\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xff",  # up to U+10FFFF and beyond
    b"\x80", b"\xbf", b"\xc2", b"\xe4\xb8", b"\xf0\x9f\x98", b"\xe4\x41\x41", b"\xf0\x9f\x41\x41",  # stray, cut
    b"\xef\xbb\xbf",  # a byte order mark is a character to the codec
])
@pytest.mark.parametrize("encoding", ["utf-8", "utf-8-sig"])
def test_utf8_edges_decode_as_python_does(data, encoding):
    case = "中文".encode() + data + b"z"
    assert core_decode(case, encoding) == python_decode(case, encoding)
    assert core_decode(data, encoding) == python_decode(data, encoding)


def mixed_bytes(encoding):
    """Bytes that are mostly valid in `encoding`, with arbitrary bytes between the characters."""
    characters = st.text(st.characters(max_codepoint=0x7F) | st.sampled_from("中文，。１２３ａ€·—〇㐀𠀀😀\u00e9\ue5e5"),
                         min_size=1, max_size=8)
    valid = characters.map(lambda text: text.encode(python_codec(encoding), "ignore"))
    return st.lists(valid | st.binary(max_size=4), max_size=12).map(b"".join) | st.binary(max_size=40)


@pytest.mark.parametrize("encoding", ALL)
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_arbitrary_bytes_decode_as_python_does(encoding, data):
    case = data.draw(mixed_bytes(encoding))
    expected = python_decode(case, encoding)
    assert core_decode(case, encoding) == expected
    prefix = len(case) if isinstance(expected, str) else expected
    assert _core.valid_prefix(case, encoding) == _core.valid_prefix(case, encoding, at_end=False) == prefix


def texts():
    ranges = (st.characters(max_codepoint=0x7F) | st.characters(min_codepoint=0x80, max_codepoint=0x7FF)
              | st.characters(min_codepoint=0x3000, max_codepoint=0x9FFF) | st.characters(min_codepoint=0xD800, max_codepoint=0xDFFF)
              | st.characters(min_codepoint=0xE000, max_codepoint=0xFFFF) | st.characters(min_codepoint=0x10000))
    return st.text(ranges, max_size=30)


@pytest.mark.parametrize("encoding", ALL)
@settings(max_examples=150, deadline=None)
@given(text=texts())
def test_arbitrary_text_encodes_as_python_does(encoding, text):
    assert core_encode(text, encoding) == python_encode(text, encoding)


@pytest.mark.parametrize("encoding", ALL)
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_a_block_stops_where_pythons_incremental_decoder_would(encoding, data):
    # The scanner reads a file block by block: bytes that the next block may complete are cut,
    # not invalid; the length before them decodes on its own.
    case = data.draw(mixed_bytes(encoding))
    length, cut = _core.block_prefix(case, encoding)
    incremental = codecs.getincrementaldecoder(python_codec(encoding))()
    try:
        text = incremental.decode(case, final=False)
    except UnicodeDecodeError as error:
        assert (length, cut) == (error.start, False)
    else:
        if length != len(case) and not cut:
            # Python holds a start that no byte can complete (b"\xed\xa0" begins a surrogate) until
            # more comes; the core calls it invalid at once, where Python's final decode fails.
            with pytest.raises(UnicodeDecodeError) as failure:
                case.decode(python_codec(encoding))
            assert failure.value.start == length
        assert _core.decode(case[:length], encoding) == text
        assert len(case) - length <= 3


def test_a_start_that_no_byte_completes_is_invalid_at_once():
    assert _core.block_prefix(b"ab\xed\xa0", "utf-8") == (2, False)


@pytest.mark.parametrize("encoding", ALL)
def test_every_cut_of_valid_text_stops_at_the_last_whole_character(encoding):
    text = "a中𠀀，é\u00b7😀z１"
    pieces = [character.encode(python_codec(encoding), "ignore") for character in text]
    data = b"".join(pieces)
    boundaries = [0]
    for piece in pieces:
        boundaries.append(boundaries[-1] + len(piece))
    for size in range(len(data) + 1):
        whole = max(boundary for boundary in boundaries if boundary <= size)
        assert _core.block_prefix(data[:size], encoding) == (whole, whole < size), size
        assert _core.valid_prefix(data[:size], encoding, at_end=False) == whole


LONG_RUNS = [
    ("ascii", "abcdefgh" * 40 + "中"),  # the 8-byte fast path up to a multibyte character
    ("mixed", ("x" * 7 + "中") * 30),
    ("cjk", "中文字符" * 60),
]


@pytest.mark.parametrize("encoding", ALL)
@pytest.mark.parametrize("name, text", LONG_RUNS)
def test_long_runs_convert_and_fail_at_the_right_offset(encoding, name, text):
    data = text.encode(python_codec(encoding), "ignore")
    assert _core.decode(data, encoding) == data.decode(python_codec(encoding))
    assert _core.encode(text, encoding) == text.encode(python_codec(encoding), "ignore")
    for position in (0, 7, 8, 9, len(data) // 2, len(data) - 1):
        broken = data[:position] + b"\xff" + data[position:]
        assert core_decode(broken, encoding) == python_decode(broken, encoding)


NAMES = ["gbk", "GBK", "cp936", "936", "MS936", "gb2312", "GB2312", "EUC-CN", "euc_cn", "chinese", "GB2312-80",
         "gb18030", "GB18030", "gb18030-2000", "utf-8", "UTF-8", "utf8", "UTF8", "utf_8", "U8", "utf", "utf-8-sig",
         "UTF-8-SIG", "utf_8_sig", " gbk ", "--gbk--", "gb 2312", "utf8-sig", "latin-1", "utf-16", "big5", "gbk2",
         "", "ｇｂｋ", "gbk\u00e9", "utf.8"]


@pytest.mark.parametrize("name", NAMES)
def test_encoding_names_resolve_as_pythons_codec_lookup(name):
    try:
        expected = codecs.lookup(name).name if name.isascii() else None  # the core refuses non-ASCII names
    except LookupError:
        expected = None
    if expected not in ("utf-8", "utf-8-sig", "gbk", "gb2312", "gb18030"):
        with pytest.raises(LookupError):
            _core.decode(b"", name)
        return
    assert _core.encode("中", name) == "中".encode(python_codec(expected))
    # The error names the canonical encoding.
    with pytest.raises(UnicodeEncodeError) as error:
        _core.encode("\ud800", name)
    assert error.value.encoding == expected


def test_helpers_take_bytes_like_data_and_reject_other_types():
    data = "中文".encode("gbk")
    assert _core.decode(memoryview(data), "gbk") == _core.decode(bytearray(data), "gbk") == "中文"
    with pytest.raises(TypeError):
        _core.decode("中文", "gbk")
    with pytest.raises(TypeError):
        _core.encode(b"abc", "gbk")



# Faults after a long valid run, at every character boundary within and across the 64-byte groups
# that the UTF-8 check takes at once: the run has characters of one to four bytes, so a group's end
# falls inside characters of every length too.
UTF8_FAULTS = [
    b"\x80", b"\xc0\x80", b"\xe0\x9f\xbf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80",
    b"\xe4\xb8", b"\xe4\x41", b"\xf0\x9f\x98\x41", b"\xff", b"\xc2\xc2",
]


def character_starts(text, limit):
    starts, at = [], 0
    for character in text:
        starts.append(at)
        at += len(character.encode())
    return [start for start in starts if start < limit]


@pytest.mark.parametrize("fault", UTF8_FAULTS)
@pytest.mark.parametrize("run", ["a中é😀b文字𠀀", "中文字符"])
def test_utf8_faults_after_long_runs_stop_where_python_does(run, fault):
    text = run * 40
    valid = text.encode()
    for offset in character_starts(text, 200):
        case = valid[:offset] + fault + valid[offset:offset + 150]
        assert core_decode(case, "utf-8") == python_decode(case, "utf-8") == offset, offset
        assert _core.valid_prefix(case[:offset + len(fault)], "utf-8", at_end=False) == offset, offset
