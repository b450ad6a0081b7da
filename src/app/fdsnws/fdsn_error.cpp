/*
 * Lays out the plain-text error answer: status line, detail, where to find usage, the request, its
 * time and the service version, in that fixed order.
 */
#include "app/fdsnws/fdsn_error.h"

#include "archive/time_text.h"
#include "util/printable_text.h"
#include "util/text.h"

namespace kel::fdsnws {

namespace {

const char* StatusText(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 413:
        return "Request Entity Too Large";
    case 414:
        return "Request-URI Too Large";
    case 503:
        return "Service Unavailable";
    // 500 lands here, and so does a status without a case of its own, so the first line of the
    // document never lacks a phrase.
    default:
        return "Internal Server Error";
    }
}

} // namespace

std::string ErrorDocument(int status, std::string_view detail, std::string_view request,
                          double submitted, std::string_view version) {
    // The request may hold anything a client sent: escaped, as on the status page.
    return FormatText("Error %d: %s\n\n", status, StatusText(status)) + PrintableText(detail) +
           "\n\nUsage details are available from /fdsnws/\n\nRequest:\n" + PrintableText(request) +
           "\n\nRequest Submitted:\n" + extract::IsoTime(submitted) + "\n\nService version:\n" +
           std::string(version) + "\n";
}

} // namespace kel::fdsnws
