// app://localhost/: the embedded page files, answered from memory.
#include <cstring>
#include <string>
#include <string_view>

#include "shell/gtk/gtk_shell.h"
#include "shell/page_files.h"

namespace talverin::gtk {

namespace {

struct Answer {
    guint status;
    const char* reason;
    std::string_view body;
    std::string_view contentType;
};

constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kNotAllowed = "405 Method Not Allowed";

// The path of a page address, or nothing for any other origin.
bool pathOf(const char* uri, std::string& path) {
    const std::string_view address = uri ? uri : "";
    if (!isPageAddress(address)) return false;
    path = address.substr(kPageOrigin.size());
    return true;
}

Answer answerFor(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "GET") != 0) {
        return {405, "Method Not Allowed", kNotAllowed, "text/plain; charset=utf-8"};
    }
    std::string path;
    const PageFile* file = pathOf(webkit_uri_scheme_request_get_uri(request), path)
                               ? findPageFile(embeddedPageFiles(), path)
                               : nullptr;
    if (!file) return {404, "Not Found", kNotFound, "text/plain; charset=utf-8"};
    return {200, "OK", {reinterpret_cast<const char*>(file->data), file->size}, contentTypeFor(file->path)};
}

void onPageRequest(WebKitURISchemeRequest* request, gpointer) {
    const Answer answer = answerFor(request);
    // The bytes live as long as the program: the stream borrows them.
    GInputStream* body = g_memory_input_stream_new_from_data(answer.body.data(),
                                                             static_cast<gssize>(answer.body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(answer.body.size()));
    g_object_unref(body);
    webkit_uri_scheme_response_set_status(response, answer.status, answer.reason);

    const std::string contentType(answer.contentType);
    const std::string policy(kPageContentSecurityPolicy);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", contentType.c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    // Setting the headers replaces the content type given before: give it after them.
    webkit_uri_scheme_response_set_content_type(response, contentType.c_str());

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "app", onPageRequest, nullptr, nullptr);
    // A secure context, so that the page may write to the clipboard.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
}

}  // namespace talverin::gtk
