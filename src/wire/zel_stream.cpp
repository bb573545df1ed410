/*
 * Writes and reads a binary format in which each field is a head, holding type and tag, followed
 * by its value in big-endian order. The writer picks the shortest integer or string form that
 * fits, so the reader accepts narrower integers than the one asked for. All reading moves one
 * cursor forward: openField skips lower tags, consumes the matching head and leaves the value to
 * the typed reader. Fields must therefore be read in ascending tag order. Malformed input ends in
 * an exception.
 */
#include "wire/zel_stream.h"

#include <bit>
#include <utility>

#include "base/strings.h"

namespace kor {
namespace {

// A tag from this value up follows the head in a byte of its own.
constexpr uint8_t kLongTag = 15;
// Far beyond any real message, and far below what the stack can hold.
constexpr int kMaxNesting = 32;

int Code(ZelType type) { return static_cast<int>(type); }

[[noreturn]] void ThrowMismatch(const char* name, uint8_t tag, ZelType type) {
  throw ZelDecodeMismatch(Format("read '%s' type mismatch, tag: %d, get type: %d.", name, tag, Code(type)));
}

}  // namespace

void ZelOutputStream::writeHead(ZelType type, uint8_t tag) {
  // The tag takes the high four bits and the type the low four. With type code 1, tag 3 gives
  // 0x31, and tag 20 gives 0xF1 followed by 0x14.
  m_buffer.push_back(static_cast<uint8_t>(std::min(tag, kLongTag) << 4 | Code(type)));
  if (tag >= kLongTag) m_buffer.push_back(tag);
}

void ZelOutputStream::writeInt64(int64_t value, uint8_t tag) {
  const auto put = [&](ZelType type, auto narrowed) {
    writeHead(type, tag);
    AppendBigEndian(m_buffer, narrowed);
  };
  // Zero is a head without a value. Otherwise the value decides the width, not the caller's type:
  // 127 takes one byte, 128 takes two.
  if (value == 0) {
    writeHead(ZelType::Zero, tag);
  } else if (std::in_range<int8_t>(value)) {
    put(ZelType::Int8, static_cast<int8_t>(value));
  } else if (std::in_range<int16_t>(value)) {
    put(ZelType::Int16, static_cast<int16_t>(value));
  } else if (std::in_range<int32_t>(value)) {
    put(ZelType::Int32, static_cast<int32_t>(value));
  } else {
    put(ZelType::Int64, value);
  }
}

void ZelOutputStream::writeFloat(float value, uint8_t tag) {
  writeHead(ZelType::Float, tag);
  AppendBigEndian(m_buffer, std::bit_cast<uint32_t>(value));
}

void ZelOutputStream::writeDouble(double value, uint8_t tag) {
  writeHead(ZelType::Double, tag);
  AppendBigEndian(m_buffer, std::bit_cast<uint64_t>(value));
}

void ZelOutputStream::writeString(std::string_view value, uint8_t tag) {
  // Checked before the head is written, so a refused string leaves no half-written field in the
  // buffer.
  if (value.size() > kMaxStringSize) {
    throw ZelDecodeInvalidValue(Format("invalid string size, tag: %d, size: %zu", tag, value.size()));
  }
  // 255 bytes still fit the one-byte length; 256 need the four-byte one.
  if (value.size() <= UINT8_MAX) {
    writeHead(ZelType::ShortString, tag);
    AppendBigEndian(m_buffer, static_cast<uint8_t>(value.size()));
  } else {
    writeHead(ZelType::LongString, tag);
    AppendBigEndian(m_buffer, static_cast<uint32_t>(value.size()));
  }
  writeBuf(AsBytes(value));
}

void ZelOutputStream::writeBytes(ByteSpan value, uint8_t tag) {
  writeHead(ZelType::SimpleList, tag);
  // The element type and then the count follow as heads with tag 0, in the order in which
  // readBytes takes them. The bytes themselves have no heads.
  writeHead(ZelType::Int8, 0);
  writeInt32(static_cast<int32_t>(value.size()), 0);
  writeBuf(value);
}

// A missing optional field leaves the value untouched, so the caller's default survives; this
// holds for the string and byte readers too. A Float is widened without loss.
void ZelInputStream::readDouble(double& value, uint8_t tag, bool required) {
  const std::optional<ZelType> type = openField(tag, required);
  if (!type) return;
  switch (*type) {
    case ZelType::Zero: value = 0; break;
    case ZelType::Float: value = std::bit_cast<float>(LoadBigEndian<uint32_t>(readBuf(4))); break;
    case ZelType::Double: value = std::bit_cast<double>(LoadBigEndian<uint64_t>(readBuf(8))); break;
    default: ThrowMismatch("Double", tag, *type);
  }
}

void ZelInputStream::readString(std::string& value, uint8_t tag, bool required) {
  const std::optional<ZelType> type = openField(tag, required);
  if (!type) return;
  if (type != ZelType::ShortString && type != ZelType::LongString) ThrowMismatch("string", tag, *type);
  value = AsText(readStringValue(*type, tag));
}

void ZelInputStream::readBytes(Bytes& value, uint8_t tag, bool required) {
  const std::optional<ZelType> type = openField(tag, required);
  if (!type) return;
  if (type == ZelType::SimpleList) {
    if (const ZelType inner = readHead().type; inner != ZelType::Int8) {
      throw ZelDecodeMismatch(Format("type mismatch, tag: %d, type: %d, %d", tag, Code(*type), Code(inner)));
    }
    value = ToBytes(readBuf(readCount(tag, *type)));
  } else if (type == ZelType::List) {
    // The count cannot exceed the bytes that are left, which bounds this allocation.
    value.resize(readCount(tag, *type));
    // Here each element has its own head, so a 0 may come as Zero. Elements are signed on the
    // wire: -1 becomes 255. As the element is required, a missing one throws and the dereference
    // always has a value.
    for (uint8_t& byte : value) byte = static_cast<uint8_t>(*readInteger(ZelType::Int8, 0, true));
  } else {
    throw ZelDecodeMismatch(Format("type mismatch, tag: %d, type: %d", tag, Code(*type)));
  }
}

// Only peeks at the head it stops on, so that field stays available. With tags 1 and 4 in the
// data, a search for 3 skips 1 and fails at 4, and a later search for 4 succeeds. The end of a
// struct stops the search too, which keeps it out of the enclosing struct's fields.
bool ZelInputStream::findTag(uint8_t tag) {
  while (remaining() > 0) {
    const Head head = peekHead();
    if (head.type == ZelType::StructEnd) return false;
    if (head.tag >= tag) return head.tag == tag;
    skipField(readHead().type);
  }
  return false;
}

// Expects the head to have been read already and moves past the value alone.
void ZelInputStream::skipField(ZelType type) {
  switch (type) {
    case ZelType::Int8: readBuf(1); break;
    case ZelType::Int16: readBuf(2); break;
    case ZelType::Int32:
    case ZelType::Float: readBuf(4); break;
    case ZelType::Int64:
    case ZelType::Double: readBuf(8); break;
    case ZelType::ShortString:
    case ZelType::LongString: readStringValue(type, 0); break;
    case ZelType::Map:
    case ZelType::List:
    case ZelType::StructBegin: skipNested(type); break;
    case ZelType::StructEnd:
    case ZelType::Zero: break;
    case ZelType::SimpleList:
      if (const ZelType inner = readHead().type; inner != ZelType::Int8) {
        throw ZelDecodeMismatch(Format("skipField with invalid type, type value: %d, %d.", Code(type), Code(inner)));
      }
      readBuf(readCount(0, type));
      break;
    default: throw ZelDecodeMismatch(Format("skipField with invalid type, type value:%d.", Code(type)));
  }
}

// Consumes the end marker as well. Inner structs are skipped whole by skipField, so their end
// markers are not taken for this one.
void ZelInputStream::skipRestOfStruct() {
  for (ZelType type; (type = readHead().type) != ZelType::StructEnd;) skipField(type);
}

ByteSpan ZelInputStream::peekBuf(size_t count) const {
  // Compared with what is left instead of being added to the cursor, a sum that a huge count could
  // overflow.
  if (count > remaining()) throw ZelDecodeException(Format("buffer overflow when peekBuf, over %zu.", m_data.size()));
  return m_data.subspan(m_nCursor, count);
}

// Returns a view into the input, not a copy, and moves the cursor only after the bounds check.
ByteSpan ZelInputStream::readBuf(size_t count) {
  const ByteSpan bytes = peekBuf(count);
  m_nCursor += count;
  return bytes;
}

ZelInputStream::Head ZelInputStream::peekHead() const {
  const uint8_t first = peekBuf(1)[0];
  const auto type = static_cast<ZelType>(first & 0x0F);
  const uint8_t tag = first >> 4;
  // The second byte is touched only for long tags, so a one-byte head may be the last byte of the
  // data.
  return tag < kLongTag ? Head{type, tag, 1} : Head{type, peekBuf(2)[1], 2};
}

ZelInputStream::Head ZelInputStream::readHead() {
  const Head head = peekHead();
  m_nCursor += head.length;
  return head;
}

// On success the cursor is behind the head, at the value. Otherwise it stays at the next higher
// tag, a struct end or the end of the data.
std::optional<ZelType> ZelInputStream::openField(uint8_t tag, bool required, const char* fullStop) {
  if (findTag(tag)) return readHead().type;
  if (required) throw ZelDecodeRequireNotExist(Format("require field not exist, tag: %d%s", tag, fullStop));
  return std::nullopt;
}

bool ZelInputStream::enterField(ZelType expected, const char* name, uint8_t tag, bool required) {
  const std::optional<ZelType> type = openField(tag, required);
  if (type && type != expected) ThrowMismatch(name, tag, *type);
  return type.has_value();
}

std::optional<int64_t> ZelInputStream::readInteger(ZelType widest, uint8_t tag, bool required) {
  constexpr const char* kNames[] = {"Char", "Short", "Int32", "Int64"};
  const std::optional<ZelType> type = openField(tag, required, widest == ZelType::Int8 ? "." : "");
  if (!type) return std::nullopt;
  // Must come before the width check, which would refuse Zero as a type above the integers.
  if (type == ZelType::Zero) return 0;
  // Relies on the integer types having codes 0 to 3 in order of width, as the name table does. An
  // Int16 is accepted for an Int32 field, an Int64 is not.
  if (type > widest) ThrowMismatch(kNames[Code(widest)], tag, *type);
  switch (*type) {
    case ZelType::Int8: return LoadBigEndian<int8_t>(readBuf(1));
    case ZelType::Int16: return LoadBigEndian<int16_t>(readBuf(2));
    case ZelType::Int32: return LoadBigEndian<int32_t>(readBuf(4));
    default: return LoadBigEndian<int64_t>(readBuf(8));
  }
}

// Every element takes at least one byte, so a larger count cannot be true.
size_t ZelInputStream::readCount(uint8_t tag, ZelType type) {
  // The count is itself an integer field with tag 0. Nothing wider than Int32 is accepted, so the
  // cast loses nothing.
  const auto count = static_cast<int32_t>(*readInteger(ZelType::Int32, 0, true));
  if (count >= 0 && static_cast<size_t>(count) <= remaining()) return count;
  throw ZelDecodeInvalidValue(type == ZelType::SimpleList
                                  ? Format("invalid size, tag: %d, type: %d, 0, size: %d", tag, Code(type), count)
                                  : Format("invalid size, tag: %d, type: %d, size: %d", tag, Code(type), count));
}

ByteSpan ZelInputStream::readStringValue(ZelType type, uint8_t tag) {
  const uint32_t length = type == ZelType::ShortString ? readBuf(1)[0] : LoadBigEndian<uint32_t>(readBuf(4));
  if (length > kMaxStringSize || length > remaining()) {
    throw ZelDecodeInvalidValue(Format("invalid string size, tag: %d, size: %d", tag, static_cast<int32_t>(length)));
  }
  return readBuf(length);
}

void ZelInputStream::skipNested(ZelType type) {
  // skipField comes back here for each container inside a container, so without a limit deeply
  // nested input would exhaust the stack.
  if (++m_nDepth > kMaxNesting) throw ZelDecodeInvalidValue(Format("invalid nesting, over %d.", kMaxNesting));
  if (type == ZelType::StructBegin) {
    skipRestOfStruct();
  } else {
    // A map counts pairs, and key and value are separate fields: 3 entries mean 6 fields to skip.
    for (size_t count = readCount(0, type) * (type == ZelType::Map ? 2 : 1); count > 0; --count) {
      skipField(readHead().type);
    }
  }
  --m_nDepth;
}

}  // namespace kor
