#include "http/handler.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "common/ascii_text.h"
#include "common/json_text.h"
#include "common/regular_file.h"
#include "common/utf.h"
#include "http/local_host.h"
#include "http/public_metadata.h"
#include "http/static_files.h"

namespace kelvo::http {
namespace {

// Works one character at a time, so an "&" it has written is not escaped again: "<a&b" becomes
// "&lt;a&amp;b".
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_html(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (equal_ignoring_ascii_case(name, "Content-Type")) return lower_ascii(value).starts_with("text/html");
  }
  return false;
}

// A page of the interface framed by another site would send the requests
// the user is tricked into making with this service's own Origin, so no
// HTML answer may be framed; and no answer is read as another type than
// the one it names (a song or a JSON text sniffed as a page).
void add_protection_headers(Headers& headers) {
  if (is_html(headers)) {
    headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
    headers.emplace_back("X-Frame-Options", "DENY");
  }
  headers.emplace_back("X-Content-Type-Options", "nosniff");
}

}  // namespace

Handler::Handler(Connection& connection, std::filesystem::path asset_root)
    : connection_(connection), asset_root_(std::move(asset_root)) {}

void Handler::handle() {
  if (!host_allowed(request(), connection_.local_port())) {
    json(403, Json{{"error", kForeignHost}});
    return;
  }
  const std::string& method = request().method;
  if (method == "GET") {
    do_get();
  } else if (method == "HEAD") {
    do_head();
  } else if (method == "POST") {
    do_post();
  } else {
    // The method is whatever bytes came; the page is UTF-8 text.
    send_error_page(501, "Unsupported method (" + mended_utf8(method) + ")");
  }
}

void Handler::send_head(int status, Headers headers) {
  add_protection_headers(headers);
  for (auto& header : closing_headers()) headers.push_back(std::move(header));
  connection_.send_head(status, headers);
}

void Handler::send_answer(int status, Headers headers, std::string_view body) {
  send_head(status, std::move(headers));
  if (!body.empty()) connection_.send_data(body);
}

void Handler::json(int status, const Json& payload) { json_text_answer(status, public_json_text(payload)); }

void Handler::json_text_answer(int status, const std::string& body) {
  json_text_answer(status, body.size(), pieces_of(body));
}

void Handler::json_text_answer(int status, std::size_t length, const TextPieces& body) {
  send_head(status, {{"Content-Type", "application/json; charset=utf-8"},
                     {"Content-Length", std::to_string(length)},
                     {"Cache-Control", "no-store"}});
  // A text of another length than it said ends the connection there: the
  // client sees an answer cut short, never bytes past the length it was
  // told.
  std::size_t sent = 0;
  body([this, &sent, length](std::string_view piece) {
    if (piece.size() > length - sent) throw std::logic_error("an answer's text is longer than announced");
    sent += piece.size();
    if (!piece.empty()) connection_.send_data(piece);
  });
  if (sent != length) throw std::logic_error("an answer's text is shorter than announced");
}

void Handler::send_error_page(int status, std::string_view explanation) {
  const std::string reason = reason_phrase(status);
  const std::string body = "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Error response</title></head>\n"
                           "<body>\n<h1>Error response</h1>\n<p>Error code: " + std::to_string(status) +
                           "</p>\n<p>Message: " + html_escape(explanation.empty() ? reason : explanation) +
                           ".</p>\n</body>\n</html>\n";
  // HEAD answers and statuses 204 and 304 carry no body in HTTP; bytes sent after such a head
  // would not belong to the answer.
  const bool with_body = request().method != "HEAD" && status >= 200 && status != 204 && status != 304;
  // The length describes the page even when it is withheld, so HEAD announces the size a GET would
  // receive.
  Headers headers = {{"Content-Type", "text/html;charset=utf-8"}, {"Content-Length", std::to_string(body.size())}};
  send_head(status, headers);
  if (with_body) connection_.send_data(body);
}

void Handler::serve_static(bool with_body) {
  std::optional<std::filesystem::path> mapped = translate_path(asset_root_, request().path);
  if (!mapped) {
    send_error_page(404, "File not found");
    return;
  }
  // Links are followed, but only to files that still lie inside the root.
  std::optional<std::filesystem::path> resolved = resolve_inside(asset_root_, *mapped);
  if (!resolved) {
    send_error_page(404, "File not found");
    return;
  }
  // If "app.js" is a link to "build/7.txt", the bytes come from the target but the type is chosen
  // for "app.js".
  std::filesystem::path named = *mapped;  // the content type follows the name asked for
  std::filesystem::path file = *resolved;
  std::string file_text = file.string();
  std::error_code error;
  if (std::filesystem::is_directory(file, error)) {
    // Without the final slash a browser would resolve relative links in the index page against the
    // parent folder.
    if (!request().path.ends_with("/")) {
      // A folder path without "/" is sent to the same path with one.
      std::string location = request().path + "/";
      // The query is taken from the raw target and put back after the slash: "/docs?x=1" is
      // redirected to "/docs/?x=1".
      if (auto query = request().target.find('?'); query != std::string::npos) {
        location += request().target.substr(query);
      }
      send_answer(301, {{"Location", location}, {"Content-Length", "0"}}, "");
      return;
    }
    // Resolved anew because index.html may itself be a link leading out of the root, even though
    // its folder lies inside.
    resolved = resolve_inside(asset_root_, file / "index.html");
    if (!resolved || !std::filesystem::exists(*resolved, error)) {
      send_error_page(404, "File not found");  // no folder listings
      return;
    }
    named = *mapped / "index.html";
    file = *resolved;
    file_text = file.string();
  }
  // The name is resolved already: a link put in its place meanwhile is refused.
  std::optional<RegularFile> opened;
  // A name ending in a slash is not opened, which leaves `opened` empty and leads to the 404
  // below.
  if (!file_text.ends_with("/")) opened = RegularFile::open(file_text, FinalLink::kRefuse);
  if (!opened) {
    send_error_page(404, "File not found");
    return;
  }
  // If-None-Match takes precedence over the date in HTTP, so when it is present the date is
  // ignored and the file is sent in full.
  if (request().header("If-Modified-Since") && !request().header("If-None-Match")) {
    std::optional<std::time_t> since = parse_http_date(*request().header("If-Modified-Since"));
    // Equality counts as unchanged: with a date of 1000, a file modified at 1000 gives 304 and one
    // modified at 1001 is sent. An unreadable date also leads to the full answer.
    if (since && opened->modified_seconds() <= *since) {
      send_answer(304, {}, "");
      return;
    }
  }
  // Size and time come from the opened file, not from a fresh look at the path, so they describe
  // the file whose bytes follow even if the name is replaced meanwhile.
  send_head(200, {{"Content-Type", content_type_for(named)},
                  {"Content-Length", std::to_string(opened->size())},
                  {"Last-Modified", http_date(static_cast<std::time_t>(opened->modified_seconds()))}});
  if (!with_body) return;
  connection_.send_file(*opened, 0, opened->size());
}

}  // namespace kelvo::http
