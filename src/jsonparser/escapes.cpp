// The codec between a string's JSON text form and its raw value. Besides the JSON escapes the
// text form knows "\x" with two hex digits for one byte; "\u" decodes up to 00FF only.
#include <stdexcept>

#include "jsonparser/json_document.h"
#include "base/errorlog.h"
#include "base/nls.h"

using JsonNode = JsonDocument::JsonNode;

namespace {

// Encoding writes lower-case digits, while convertHexToNum accepts both cases.
const char kHexDigits[] = "0123456789abcdef";

void logCaught(const char* what) {
  logError("src/jsonparser", __LINE__, STATUS_ERROR, "%s: %s", _("exception caught"), what);
}

}  // namespace

// The exception for a bad digit passes through the decoders and is caught in unescape.
int JsonNode::convertHexToNum(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::runtime_error(
      "JsonDocument::JsonNode::convertHexToNum(): invalid hexadecimal character encountered");
}

// Enters with position on the first digit and leaves it on the last, because the loop in
// unescapeOrThrow steps once more. For "\x41" position goes from 2 to 3 and 4 * 16 + 1 gives 65,
// the letter A. The caller has checked that both digits exist.
void JsonNode::decodeControl(size_t& position, std::string& output) const {
  int high = convertHexToNum(string[position]);
  int low = convertHexToNum(string[position + 1]);
  output += static_cast<char>(high * 16 + low);
  position += 1;
}

// Follows the same position rule with four digits, moving on by three.
void JsonNode::decodeUnicode(size_t& position, std::string& output) const {
  unsigned value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value = value * 16 + static_cast<unsigned>(convertHexToNum(string[position + i]));
  }
  if (value <= 0xFF) {
    output += static_cast<char>(value);
  } else {
    output += "\\u";
    output.append(string, position, 4);
  }
  position += 3;
}

// Expects a byte value: 0x1b is written as "\x1b".
void JsonNode::encodeControl(unsigned value, std::string& output) {
  output += "\\x";
  output += kHexDigits[(value >> 4) & 0xF];
  output += kHexDigits[value & 0xF];
}

// Takes the low 16 bits from the top digit down: 0x20ac gives 2, 0, a, c.
void JsonNode::encodeUnicode(unsigned value, std::string& output) {
  output += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) output += kHexDigits[(value >> shift) & 0xF];
}

void JsonNode::unescapeOrThrow(std::string& output) const {
  const size_t length = string.size();
  // The text's own length is enough, as no escape decodes to more bytes than it occupies.
  output.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char c = string[i];
    if (c != '\\') {
      output += c;
      continue;
    }
    // Must come before the step to the next character, which a lone backslash at the end does not
    // have.
    if (i + 1 >= length) {
      throw std::runtime_error(
          "JsonDocument::JsonNode::setUnescapedString(): malformed string: no further "
          "characters after a reverse solidus");
    }
    char next = string[++i];
    switch (next) {
      case '"': output += '"'; break;
      case '/': output += '/'; break;
      case '\\': output += '\\'; break;
      case 'b': output += '\b'; break;
      case 'f': output += '\f'; break;
      case 'n': output += '\n'; break;
      case 'r': output += '\r'; break;
      case 't': output += '\t'; break;
      case 'x':
        // i stands on the x, so this counts the characters after it: "\x4" has length 3 and i = 1,
        // leaving 1, which is too few. i is below length, so the unsigned subtraction cannot wrap.
        if (length - (i + 1) < 2) {
          throw std::runtime_error(
              "JsonDocument::JsonNode::setUnescapedString(): malformed string: expecting "
              "control character in the format \\x<two-hex-digits>");
        }
        ++i;
        decodeControl(i, output);
        break;
      case 'u':
        if (length - (i + 1) < 4) {
          throw std::runtime_error(
              "JsonDocument::JsonNode::setUnescapedString(): malformed string: expecting "
              "unicode character in the format \\u<four-hex-digits>");
        }
        ++i;
        decodeUnicode(i, output);
        break;
      default:
        // An unknown escape keeps the backslash and drops the byte after it.
        output += '\\';
        break;
    }
  }
}

// deferredErrors, when given, collects the error texts instead of logging them, for a parse
// that may still throw this node away.
void JsonNode::unescape(ErrorSink* deferredErrors) {
  // Both early returns leave unescapedString as it was.
  if (string.empty()) return;
  if (string.find('\\') == std::string::npos) return;  // nothing to resolve: same text
  try {
    // Decoding goes into a local text, so a malformed string leaves unescapedString unchanged.
    std::string result;
    unescapeOrThrow(result);
    if (result != string) unescapedString = std::move(result);
  } catch (const std::exception& e) {
    if (deferredErrors != nullptr) {
      deferredErrors->emplace_back(e.what());
    } else {
      logCaught(e.what());
    }
  }
}

void JsonNode::setUnescapedString() { unescape(nullptr); }

void JsonNode::setEscapedString() {
  try {
    std::string result;
    result.reserve(unescapedString.size());
    for (unsigned char c : unescapedString) {
      switch (c) {
        case '\b': result += "\\b"; break;
        case '\t': result += "\\t"; break;
        case '\n': result += "\\n"; break;
        case '\f': result += "\\f"; break;
        case '\r': result += "\\r"; break;
        case '"': result += "\\\""; break;
        case '\\': result += "\\\\"; break;
        default:
          // Bytes outside printable ASCII are written as "\x" escapes, so a two-byte UTF-8
          // character such as C3 A9 becomes "\xc3\xa9". A slash is written plain, though decoding
          // also accepts it escaped.
          if (c >= 0x20 && c <= 0x7E) {
            result += static_cast<char>(c);
          } else {
            encodeControl(c, result);
          }
      }
    }
    // Each escape is longer than the byte it replaces, so equal sizes mean nothing was escaped and
    // the raw copy can be dropped. A tab between two letters grows from 3 to 4 characters and
    // keeps its copy. The sizes are compared before the move empties result.
    bool same = result.size() == unescapedString.size();
    string = std::move(result);
    if (same) unescapedString.clear();
  } catch (const std::exception& e) {
    logCaught(e.what());
  }
}
