// JSON documents: a tree of nodes owned by a JsonDocument, addressed by path expressions
// ("products->qbx->installed", "ftp_servers[%d]->url", "[]"), read and written through typed
// getValue/setValue, parsed leniently and written in a pretty or a compact layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

enum json_type_t : int32_t {
  JSON_TYPE_NONE = 0,         // no value; what getType answers for a path that names nothing
  JSON_TYPE_OBJECT = 1,
  JSON_TYPE_ARRAY = 2,
  JSON_TYPE_STRING = 3,
  JSON_TYPE_INTEGER = 4,      // signed 32-bit
  JSON_TYPE_DOUBLE = 5,       // written in fixed notation
  JSON_TYPE_EXPONENTIAL = 6,  // written in exponent notation
  JSON_TYPE_BOOLEAN = 7,
  JSON_TYPE_NULL = 8,
};

// 1 is pretty (four blanks per object level); every other value is compact.
enum json_format_t : int32_t {
  JSON_FORMAT_COMPACT = 0,
  JSON_FORMAT_PRETTY = 1,
};

class JsonDocument {
 public:
  class JsonNode;
  // Children in document order; each node owns its children.
  using NodeList = std::vector<std::unique_ptr<JsonNode>>;

  class JsonNode {
   public:
    JsonNode();
    virtual ~JsonNode();
    JsonNode(const JsonNode&) = delete;
    JsonNode& operator=(const JsonNode&) = delete;

    json_type_t getType() const { return type; }
    const char* getName() const { return name.c_str(); }
    bool isArrayElement() const { return arrayElement; }
    NodeList& getNodeList() { return nodeList; }
    const NodeList& getNodeList() const { return nodeList; }
    // Each getter answers the neutral value of its type when the node holds another type.
    bool getBoolean() const;
    int32_t getNumberInteger() const;
    double getNumberDouble() const;
    int32_t getNumberDoublePrecision() const { return numberDoublePrecision; }
    const char* getString() const;           // JSON text form, escapes kept
    const char* getUnescapedString() const;  // raw value

    void setType(json_type_t value) { type = value; }
    void setBoolean(bool value);
    void setNumberInteger(int value);
    // A count of 0 keeps the previous count of fraction digits.
    void setNumberDouble(double value, int precision);
    void setNumberExponential(double value, int precision);
    void setString(const char* value);  // raw value; the text form is computed from it
    void setNull();
    // Scalar naming rule: "x[3]" names the node "3" and marks it an array element.
    void setName(const char* text);
    // Container naming rule: double quotes at both ends of the name are dropped.
    void makeRootNode(const char* name, json_type_t type, json_type_t parentType);
    void addNodeList(JsonNode* node);  // takes ownership

    // Fills this node from one scalar member text; throws on a malformed member.
    int makeNode(const char* token, json_type_t parentType, uint32_t& counter);

    // String codec between `string` (text form) and `unescapedString` (raw value).
    void setUnescapedString();
    void setEscapedString();
    static int convertHexToNum(char c);
    void decodeControl(size_t& position, std::string& output) const;
    void decodeUnicode(size_t& position, std::string& output) const;
    static void encodeControl(unsigned value, std::string& output);
    static void encodeUnicode(unsigned value, std::string& output);

   private:
    friend class JsonDocument;
    using ErrorSink = std::vector<std::string>;

    void makeContainer(const char* nameBegin, const char* nameEnd, json_type_t nodeType,
                       json_type_t parentType);
    int makeNode(const char* begin, const char* end, json_type_t parentType, uint32_t& counter,
                 ErrorSink* deferredErrors);
    void unescape(ErrorSink* deferredErrors);
    void unescapeOrThrow(std::string& output) const;

    json_type_t type = JSON_TYPE_NONE;
    bool arrayElement = false;
    std::string name;
    bool boolean = false;
    int32_t numberInteger = 0;
    double numberDouble = 0.0;
    int32_t numberDoublePrecision = 0;
    std::string string;
    std::string unescapedString;
    NodeList nodeList;
  };

  JsonDocument();
  virtual ~JsonDocument();
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  // An empty object (JSON_TYPE_OBJECT) or array (JSON_TYPE_ARRAY): 0, else -1.
  int createDocument(json_type_t type);
  int cleanup();

  // Loading: 0 on success, -1 on failure (logged). The text form ends at its first NUL;
  // length is accepted and not used.
  int loadDocument(const char* path);
  int loadDocument(const char* text, size_t length);
  int parse(const char* text, size_t length);
  int processEntity(const char* text, size_t length, NodeList& list, json_type_t parentType);

  // Path expressions.
  JsonNode* findNode(const char* path);
  JsonNode* findParentNode(const char* path);
  JsonNode* insertNode(const char* path, json_type_t type);

  // Typed reads answer false, 0, 0.0, "" or JSON_TYPE_NONE for a missing member, a member of
  // another type and a document that is not loaded. The texts live inside the document.
  int64_t getArraySize(const char* path);
  json_type_t getType(const char* path);
  template <typename T>
  T getValue(const char* path);
  template <typename T>
  T getValue(const char* path, char* buffer, size_t size);
  // Typed writes: 0 when stored, -1 when not loaded or the container is missing.
  // The type is used only when the node has to be created.
  template <typename T>
  int setValue(const char* path, json_type_t type, T value);
  template <typename T>
  int setValue(const char* path, json_type_t type, T value, int digits);

  // Writers: 0, or -1 when the document is not loaded or the target cannot be opened.
  // A path is opened as klv opens its own files (base/files.h): never through a link.
  int writeDocument(json_format_t format, FILE* stream);
  int writeDocument(json_format_t format, const char* path);
  // At most size - 1 bytes of text, always followed by a zero byte.
  int writeDocument(json_format_t format, char* buffer, size_t size);
  void serializeEntity(json_format_t format, FILE* stream, int32_t depth, const NodeList& list);
  void serialize(json_format_t format, FILE* stream);
  void dump(FILE* stream);
  void dumpEntity(FILE* stream, int32_t depth, const NodeList& list);

  // Containers nested deeper than this are refused as malformed.
  static constexpr int MAX_NESTING_DEPTH = 512;

 private:
  struct ParseState;
  JsonNode* root() const;
  JsonNode* nodeForRead(const char* path);
  JsonNode* nodeForWrite(const char* path, json_type_t type, bool* created);
  int processEntity(const char* begin, const char* end, NodeList& list, json_type_t parentType,
                    ParseState& state, int depth);
  const char* walkEntity(const char* from, const char* end, NodeList& list,
                         json_type_t parentType, ParseState& state, int depth, bool speculative,
                         JsonNode::ErrorSink* sink);
  int makeMember(const char* begin, const char* end, json_type_t kind, NodeList& list,
                 json_type_t parentType, uint32_t& counter, ParseState& state, int depth);
  static void writeEntity(std::string& out, json_format_t format, int32_t depth,
                          const NodeList& list);
  int loadText(const char* text);

  bool loaded = false;
  NodeList nodeList;  // the root list: at most one node, the root "."
};

template <>
bool JsonDocument::getValue<bool>(const char* path);
template <>
int JsonDocument::getValue<int>(const char* path);
template <>
char* JsonDocument::getValue<char*>(const char* path);
template <>
double JsonDocument::getValue<double>(const char* path);
template <>
char* JsonDocument::getValue<char*>(const char* path, char* buffer, size_t size);

template <>
int JsonDocument::setValue<bool>(const char* path, json_type_t type, bool value);
template <>
int JsonDocument::setValue<char const*>(const char* path, json_type_t type, char const* value);
template <>
int JsonDocument::setValue<int>(const char* path, json_type_t type, int value);
template <>
int JsonDocument::setValue<void*>(const char* path, json_type_t type, void* value);
template <>
int JsonDocument::setValue<double>(const char* path, json_type_t type, double value);
template <>
int JsonDocument::setValue<double>(const char* path, json_type_t type, double value, int digits);
