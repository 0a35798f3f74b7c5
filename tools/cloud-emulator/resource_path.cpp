#include "tools/cloud-emulator/resource_path.h"

#include "tools/cloud-emulator/api_error.h"

namespace tessivar::emulator {
namespace {

// Empty parts are kept, so "a//b" yields an empty segment that is_valid_id then refuses.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find('/', start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) {
      return parts;
    }
    start = at + 1;
  }
}

FirestorePath parse_name(const std::string& name, bool allow_verb) {
  auto parts = split(name);
  // At least "projects/P/databases/D/documents" is required, which is five parts.
  if (parts.size() < 5 || parts[0] != "projects" || parts[2] != "databases") {
    throw not_found("Unknown resource: " + name);
  }
  FirestorePath out;
  out.project = parts[1];
  out.database = parts[3];
  if (allow_verb) {
    // Only a known custom method counts as a verb: a colon may also be part
    // of a document id.
    std::string& last = parts.back();
    auto colon = last.rfind(':');
    if (colon != std::string::npos) {
      std::string verb = last.substr(colon + 1);
      // With exactly five parts, the colon is on "documents" itself, e.g. "documents:commit", so
      // any verb is taken there. Deeper down, only runQuery and commit are taken, so "a/b:c" stays
      // the id "b:c".
      if (verb == "runQuery" || verb == "commit" || parts.size() == 5) {
        out.verb = verb;
        last.erase(colon);
      }
    }
  }
  // This check comes after the verb is stripped, so "documents:commit" matches here.
  if (parts[4] != "documents") {
    throw not_found("Unknown resource: " + name);
  }
  // Segments are whatever follows "documents". An empty list names the root.
  out.segments.assign(parts.begin() + 5, parts.end());
  for (const auto& segment : out.segments) {
    if (!is_valid_id(segment)) {
      throw invalid_argument("Invalid resource name segment \"" + segment + "\" in " + name);
    }
  }
  return out;
}

}  // namespace

std::string FirestorePath::relative() const {
  std::string out;
  for (const auto& segment : segments) {
    if (!out.empty()) {
      out += '/';
    }
    out += segment;
  }
  return out;
}

// A reserved id must be at least 4 characters, so "__" is accepted while "____" and "__x__" are
// refused.
bool is_valid_id(const std::string& id) {
  bool reserved =
      id.size() >= 4 && id.rfind("__", 0) == 0 && id.compare(id.size() - 2, 2, "__") == 0;
  return !id.empty() && id.size() <= 1500 && id != "." && id != ".." && !reserved &&
         id.find('/') == std::string::npos;
}

// Only URL paths may carry a verb, so a colon in a body document name is always part of an id.
FirestorePath parse_firestore_path(const std::string& url_path) {
  const std::string prefix = "/v1/";
  if (url_path.rfind(prefix, 0) != 0) {
    throw not_found("Unknown resource: " + url_path);
  }
  return parse_name(url_path.substr(prefix.size()), true);
}

FirestorePath parse_document_name(const std::string& name) {
  FirestorePath path = parse_name(name, false);
  if (!path.names_document()) {
    throw invalid_argument("Not a document name: " + name);
  }
  return path;
}

// Always uses the "(default)" database, whichever database a request named.
std::string document_name(const std::string& project, const std::string& relative_path) {
  return "projects/" + project + "/databases/(default)/documents/" + relative_path;
}

}  // namespace tessivar::emulator
