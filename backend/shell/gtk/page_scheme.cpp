// app://localhost/: the embedded page files, answered from memory.
#include <string>

#include "shell/gtk/gtk_shell.h"
#include "shell/page_files.h"

namespace talverin::gtk {

namespace {

void onPageRequest(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const PageAnswer answer = answerPageRequest(embeddedPageFiles(), method ? method : "GET", uri ? uri : "", kPageOrigin);
    // The bytes live as long as the program: the stream borrows them.
    GInputStream* body = g_memory_input_stream_new_from_data(answer.body.data(),
                                                             static_cast<gssize>(answer.body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(answer.body.size()));
    g_object_unref(body);
    const std::string reason(answer.reason);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason.c_str());

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : pageAnswerHeaders(answer)) {
        soup_message_headers_replace(headers, std::string(name).c_str(), std::string(value).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    // Setting the headers replaces the content type given before: give it after them.
    webkit_uri_scheme_response_set_content_type(response, std::string(answer.contentType).c_str());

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
