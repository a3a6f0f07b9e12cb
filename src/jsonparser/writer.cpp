// Writers: the pretty layout (four blanks per object level, arrays on one line) and the compact
// one, to a stream, a path or a caller's buffer; and the debug listing. Strings are written in
// their stored text form; nothing is escaped here.
#include <cerrno>
#include <cstring>
#include <string>

#include "jsonparser/json_document.h"
#include "jsonparser/json_numbers.h"
#include "base/errorlog.h"
#include "base/files.h"
#include "base/nls.h"

using JsonNode = JsonDocument::JsonNode;

namespace {

// Appends one scalar. Objects and arrays add nothing here, because writeEntity writes their
// brackets itself and calls this only for what is left.
void appendValue(std::string& out, const JsonNode& node) {
  switch (node.getType()) {
    case JSON_TYPE_STRING:
      out += '"';
      out += node.getString();
      out += '"';
      break;
    case JSON_TYPE_INTEGER:
      jsonnumbers::appendInteger(out, node.getNumberInteger());
      break;
    case JSON_TYPE_DOUBLE:
      jsonnumbers::appendFixed(out, node.getNumberDouble(), node.getNumberDoublePrecision());
      break;
    case JSON_TYPE_EXPONENTIAL:
      jsonnumbers::appendExponent(out, node.getNumberDouble(), node.getNumberDoublePrecision());
      break;
    case JSON_TYPE_BOOLEAN:
      out += node.getBoolean() ? "true" : "false";
      break;
    case JSON_TYPE_NULL:
      out += "null";
      break;
    default:
      break;
  }
}

void writeText(const std::string& text, FILE* stream) {
  if (!text.empty()) fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

// Writes one list of siblings and calls itself for nested lists. depth counts the enclosing
// objects, not the arrays. An object with the member a holding 1 and 2 gives {"a":[1,2]} in the
// compact layout; the pretty one puts "a": [1, 2] on a line of its own behind four blanks, with
// the closing brace on the next line.
void JsonDocument::writeEntity(std::string& out, json_format_t format, int32_t depth,
                               const NodeList& list) {
  const bool pretty = format == JSON_FORMAT_PRETTY;
  const size_t count = list.size();
  for (size_t i = 0; i < count; ++i) {
    const JsonNode& node = *list[i];
    const bool last = i + 1 == count;
    // The top level and array elements have no name to write and continue on the current line, so
    // they get neither indent nor name.
    if (depth != 0 && !node.arrayElement) {
      if (pretty) out.append(size_t(depth) * 4, ' ');
      // A scalar member needs its name and colon even when the name is empty, or the text
      // would not load again.
      bool scalar = node.type >= JSON_TYPE_STRING && node.type <= JSON_TYPE_NULL;
      // The range test for scalar relies on the order of the enumerators: the scalar types have to
      // lie between JSON_TYPE_STRING and JSON_TYPE_NULL, with the object and array types outside.
      // An object or array with an empty name is written without name and colon.
      if (!node.name.empty() || scalar) {
        out += '"';
        out += node.name;
        out += pretty ? "\": " : "\":";
      }
    }
    if (node.type == JSON_TYPE_OBJECT) {
      out += '{';
      if (pretty) out += '\n';
      writeEntity(out, format, depth + 1, node.nodeList);
      // The members were indented by depth + 1, the brace goes back to the object's own depth. For
      // an object inside an array this is the indent of the line on which the array began.
      if (pretty && depth > 0) out.append(size_t(depth) * 4, ' ');
      out += '}';
    } else if (node.type == JSON_TYPE_ARRAY) {
      out += '[';
      // depth is passed on unchanged because an array stays on its line. An object in an array at
      // depth 1 therefore indents its members by 8 blanks, as an object directly at depth 1 would.
      writeEntity(out, format, depth, node.nodeList);
      out += ']';
    } else {
      appendValue(out, node);
    }
    if (!last) out += ',';
    if (pretty) {
      // A named member ends its line even when it is the last, so that the closing brace starts a
      // new one. Array elements are parted by a blank, with none after the last.
      if (!node.arrayElement) {
        out += '\n';
      } else if (!last) {
        out += ' ';
      }
    }
  }
}

void JsonDocument::serializeEntity(json_format_t format, FILE* stream, int32_t depth,
                                   const NodeList& list) {
  std::string text;
  writeEntity(text, format, depth, list);
  writeText(text, stream);
}

// Writes nothing when no document is loaded and does not tell the caller; the writeDocument
// overloads answer -1 in that case.
void JsonDocument::serialize(json_format_t format, FILE* stream) {
  if (loaded) serializeEntity(format, stream, 0, nodeList);
}

// The stream stays the caller's: it is neither flushed nor closed here.
int JsonDocument::writeDocument(json_format_t format, FILE* stream) {
  if (!loaded) return -1;
  serializeEntity(format, stream, 0, nodeList);
  return 0;
}

int JsonDocument::writeDocument(json_format_t format, const char* path) {
  // Tested before the file is opened, so an unloaded document leaves an existing file at path as
  // it was.
  if (!loaded) return -1;
  FILE* file = files::openStream(path, "w");
  if (file == nullptr) {
    logError("src/jsonparser", __LINE__, STATUS_ERROR, "fopen on %s failed: %s", path,
             strerror(errno));
    return -1;
  }
  serializeEntity(format, file, 0, nodeList);
  fflush(file);
  fclose(file);
  return 0;
}

// The text is built in memory and cut to size - 1 bytes, so a long document never runs past
// the caller's buffer.
int JsonDocument::writeDocument(json_format_t format, char* buffer, size_t size) {
  if (!loaded) return -1;
  // There is no room even for a terminator, and size - 1 below would wrap round to a huge count.
  if (size == 0) return 0;
  // The zeros supply the terminator. An empty top-level object takes 4 bytes in the pretty layout,
  // two braces and two line breaks: a size of 5 holds it whole, a size of 4 loses the last break.
  memset(buffer, 0, size);
  std::string text;
  writeEntity(text, format, 0, nodeList);
  memcpy(buffer, text.data(), text.size() < size - 1 ? text.size() : size - 1);
  return 0;
}

// Unlike in writeEntity, depth grows for arrays as well, since every element gets a line of its
// own here. The indent comes from printing an empty string with indent as its width.
void JsonDocument::dumpEntity(FILE* stream, int32_t depth, const NodeList& list) {
  const int indent = depth * 4;
  for (const auto& child : list) {
    const JsonNode& node = *child;
    const char* name = node.name.c_str();
    switch (node.type) {
      case JSON_TYPE_OBJECT:
      case JSON_TYPE_ARRAY: {
        const bool object = node.type == JSON_TYPE_OBJECT;
        const char* word = object ? _("Object") : _("Array");
        // An entry at the top level is shown without the name part.
        if (depth == 0) {
          fprintf(stream, object ? "%*.*s%s {\n" : "%*.*s%s (\n", indent, indent, "", word);
        } else {
          fprintf(stream, object ? "%*.*s[%s] => %s {\n" : "%*.*s[%s] => %s (\n", indent,
                  indent, "", name, word);
        }
        dumpEntity(stream, depth + 1, node.nodeList);
        fprintf(stream, object ? "%*.*s}\n" : "%*.*s)\n", indent, indent, "");
        break;
      }
      case JSON_TYPE_STRING:
      case JSON_TYPE_BOOLEAN:
      case JSON_TYPE_NULL:
      case JSON_TYPE_INTEGER:
      case JSON_TYPE_DOUBLE:
      case JSON_TYPE_EXPONENTIAL: {
        std::string value;
        appendValue(value, node);
        // appendValue puts quotes around a string; the listing shows the bare stored text, so the
        // value is replaced.
        if (node.type == JSON_TYPE_STRING) value = node.string;
        fprintf(stream, "%*.*s[%s] => %s\n", indent, indent, "", name, value.c_str());
        break;
      }
      default:
        break;
    }
  }
}

void JsonDocument::dump(FILE* stream) {
  if (loaded) dumpEntity(stream, 0, nodeList);
}
