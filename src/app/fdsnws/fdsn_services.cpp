/*
 * Answers the HTTP requests for the three services under /fdsnws/ through libmicrohttpd. Handle
 * gathers a POST body over repeated calls, finds the service and resource in the path, parses the
 * request and checks it, then sends a text answer whole or passes the request to Dataselect, which
 * streams records. The calls share one store, which Connected opens or renews before rows are
 * read, the bodies kept by connection, and the list of running streams. A stream refers to that
 * store and list, so the responses must be gone before the FdsnServices object is.
 */
#include "app/fdsnws/fdsn_services.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "app/fdsnws/availability.h"
#include "app/fdsnws/fdsn_error.h"
#include "app/fdsnws/station_text.h"
#include "util/text.h"

namespace kel::fdsnws {

namespace {

// A POST body holds a few hundred request lines at most; more is refused (413).
constexpr size_t kBodyLimit = 32 * 1024;
// The records go out in pieces of this size.
constexpr size_t kStreamBlock = 64 * 1024;

enum class ServiceKind { kDataselect, kStation, kAvailability };

// One service under /fdsnws/<name>/1/: its version, its query resources, the parameters
// it reads besides the channel selection, and what its query answers.
struct ServiceInfo {
    ServiceKind kind;
    const char* name;
    const char* version;
    std::vector<std::string> resources;
    std::vector<std::string> extras;
    const char* mediaType;
};

// The table is built on the first call and never changes afterwards, so Handle can keep a pointer
// to an entry while it works.
const std::vector<ServiceInfo>& Services() {
    static const std::vector<ServiceInfo> kServices = {
        {ServiceKind::kDataselect,
         "dataselect",
         "1.1.0",
         {"query"},
         {"format"},
         "application/vnd.fdsn.mseed"},
        {ServiceKind::kStation, "station", "1.1.0", {"query"}, {"format", "level"}, "text/plain"},
        {ServiceKind::kAvailability,
         "availability",
         "1.0.0",
         {"query", "extent"},
         {"format", "merge", "mergegaps"},
         "text/plain"},
    };
    return kServices;
}

// The selection parameters every query takes, with the WADL type of each.
constexpr const char* kSelectionParameters[][2] = {
    {"starttime", "xs:dateTime"}, {"endtime", "xs:dateTime"}, {"network", "xs:string"},
    {"station", "xs:string"},     {"location", "xs:string"},  {"channel", "xs:string"},
    {"quality", "xs:string"},     {"nodata", "xs:int"},
};

// Writes the service description from the table entry, so a parameter added to the entry's extras
// shows up here by itself. The parameter list is built once and repeated for the GET of each query
// resource. Names go in unescaped and must therefore hold no XML markup characters.
std::string Wadl(const ServiceInfo& service) {
    std::string params;
    for (const auto& [name, type] : kSelectionParameters)
        params +=
            FormatText("          <param name=\"%s\" style=\"query\" type=\"%s\"/>\n", name, type);
    if (service.kind == ServiceKind::kDataselect)
        params += "          <param name=\"minimumlength\" style=\"query\" type=\"xs:double\"/>\n"
                  "          <param name=\"longestonly\" style=\"query\" type=\"xs:boolean\"/>\n";
    for (const std::string& extra : service.extras)
        params += "          <param name=\"" + extra + "\" style=\"query\" type=\"xs:string\"/>\n";
    std::string resources;
    for (const std::string& resource : service.resources)
        resources += "    <resource path=\"" + resource +
                     "\">\n"
                     "      <method name=\"GET\" id=\"" +
                     resource + "\">\n        <request>\n" + params +
                     "        </request>\n        <response status=\"200\">\n"
                     "          <representation mediaType=\"" +
                     service.mediaType +
                     "\"/>\n        </response>\n"
                     "        <response status=\"204 400 404 413 500\">\n"
                     "          <representation mediaType=\"text/plain\"/>\n        </response>\n"
                     "      </method>\n"
                     "      <method name=\"POST\" id=\"post" +
                     resource +
                     "\">\n        <request>\n"
                     "          <representation mediaType=\"text/plain\"/>\n        </request>\n"
                     "        <response status=\"200\">\n          <representation mediaType=\"" +
                     service.mediaType +
                     "\"/>\n        </response>\n      </method>\n    </resource>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<application xmlns=\"http://wadl.dev.java.net/2009/02\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
           "  <resources base=\"/fdsnws/" +
           std::string(service.name) + "/1/\">\n" + resources +
           "    <resource path=\"version\">\n      <method name=\"GET\">\n"
           "        <response><representation mediaType=\"text/plain\"/></response>\n"
           "      </method>\n    </resource>\n"
           "    <resource path=\"application.wadl\">\n      <method name=\"GET\">\n"
           "        <response><representation mediaType=\"application/xml\"/></response>\n"
           "      </method>\n    </resource>\n  </resources>\n</application>\n";
}

// Gives up this code's own reference to a response; libmicrohttpd frees the response when the last
// reference is gone.
struct ResponseRelease {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponseHandle = std::unique_ptr<MHD_Response, ResponseRelease>;

// Takes over the reference to raw on every path, so callers must not touch it afterwards. Queueing
// makes the library hold a reference of its own, which is why the handle may let go on return
// while the answer is still being sent. A null raw, from a failed creation, gives MHD_NO, which
// makes the library close the connection.
int Queue(MHD_Connection* connection, unsigned status, MHD_Response* raw, const char* type) {
    const ResponseHandle response(raw);
    if (!response)
        return MHD_NO;
    if (type)
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, type);
    // HTTP requires a 405 answer to list the methods that are allowed.
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_ALLOW, "GET, HEAD, POST");
    return MHD_queue_response(connection, status, response.get());
}

int Text(MHD_Connection* connection, unsigned status, const std::string& body,
         const char* type = "text/plain; charset=utf-8") {
    // The library must copy the body: callers pass temporaries that are gone before the answer is
    // sent.
    return Queue(connection, status,
                 MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                 MHD_RESPMEM_MUST_COPY),
                 type);
}

int Error(MHD_Connection* connection, int status, const std::string& detail,
          const std::string& shown, const char* version) {
    // A 204 answer has no body by definition, so the detail is dropped and no content type is set.
    // With nodata=404 the same case gets the full error document instead.
    if (status == 204)
        return Text(connection, 204, "", nullptr);
    return Text(
        connection, static_cast<unsigned>(status),
        ErrorDocument(status, detail, shown, static_cast<double>(std::time(nullptr)), version));
}

MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    // The value is null for an argument without "=", and is kept as an empty one. Returning
    // MHD_YES keeps the iteration going to the next argument.
    static_cast<QueryArguments*>(cls)->emplace_back(key, value ? value : "");
    return MHD_YES;
}

// The path and query of the request, for the error document.
std::string Shown(const char* url, const QueryArguments& arguments) {
    // The arguments are joined as the library decoded them, without encoding them again, so the
    // result is for display and not for use as a URL.
    std::string shown = url;
    for (size_t i = 0; i < arguments.size(); ++i)
        shown += (i ? "&" : "?") + arguments[i].first + "=" + arguments[i].second;
    return shown;
}

} // namespace

// The state behind one streamed answer. The library holds a bare pointer to it between callbacks,
// so it lives in the owner's streams_ and must keep its address until Release removes it.
struct FdsnServices::Stream {
    Stream(FdsnServices& o, std::vector<Piece> pieces)
        : owner(o), records(o.store_, std::move(pieces)) {}
    FdsnServices& owner;
    MseedStream records;

    // Translates the results of MseedStream::Read into the library's codes: a count stays as it
    // is, 0 becomes the end of the stream and -1 an error. The position argument is unused, since
    // the records are made strictly forward and the library asks for them in order.
    static ssize_t Read(void* cls, uint64_t, char* buffer, size_t size) {
        const long n =
            static_cast<Stream*>(cls)->records.Read(reinterpret_cast<uint8_t*>(buffer), size);
        // A failure after the first records can only cut the answer short.
        return n > 0    ? n
               : n == 0 ? MHD_CONTENT_READER_END_OF_STREAM
                        : MHD_CONTENT_READER_END_WITH_ERROR;
    }
    static void Release(void* cls) {
        Stream* stream = static_cast<Stream*>(cls);
        // Found by address, as the library gives back only the pointer. This destroys the stream,
        // so nothing may use it afterwards.
        stream->owner.streams_.remove_if([stream](const Stream& s) { return &s == stream; });
    }
};

// Only stores the options; the database is first opened by Connected when a request needs it, so
// constructing the object does not depend on the database being up.
FdsnServices::FdsnServices(const DatabaseSettings& database,
                           std::vector<extract::ChannelId> channels, const RequestLimits& limits)
    : database_(database), channels_(std::move(channels)), limits_(limits) {
    store_.SetOption("data", database_.dataDir);
    store_.SetOption("odbc", database_.odbc);
    store_.SetOption("user", database_.user);
    store_.SetOption("password", database_.password);
}

FdsnServices::~FdsnServices() {
    if (connected_)
        store_.Disconnect();
}

// Reuses a connection that still answers; otherwise drops it and tries once to open a new one.
// Callers turn false into a 500 answer, and the next request tries again.
bool FdsnServices::Connected() {
    if (connected_ && store_.CheckConnection())
        return true;
    if (connected_)
        store_.Disconnect();
    connected_ = store_.Connect();
    // As for the workers: the name table is learnt by Connect.
    if (connected_)
        store_.SetOption("use_tend", database_.useTend ? "1" : "0");
    return connected_;
}

void FdsnServices::Completed(MHD_Connection* connection) {
    // Must run when a request ends: the same connection may carry another request, and a leftover
    // entry would make its first call look like a later one and mix the old body into the new. For
    // a GET there is nothing to erase.
    bodies_.erase(connection);
}

int FdsnServices::Dataselect(MHD_Connection* connection, const FdsnRequest& request,
                             const std::string& shown, const char* version) {
    if (!Connected())
        return Error(connection, 500, "the logger's database cannot be opened", shown, version);
    Refusal refusal;
    std::vector<Piece> pieces = PlanDataselect(store_, channels_, request, limits_, refusal);
    if (refusal.status != 0)
        return Error(connection, refusal.status, refusal.detail, shown, version);
    // Put into the list before the response exists, so the callbacks get an address that stays.
    // Until the response is made, the new stream is the last element and pop_back removes exactly
    // this one.
    Stream& stream = streams_.emplace_back(*this, std::move(pieces));
    // The first records are made before any header goes out, because the status cannot change
    // after that. Finding no data and failing to read can thus still be answered with their own
    // status.
    if (!stream.records.Prime()) {
        // Copied, since pop_back destroys the stream that holds the text.
        const std::string failure = stream.records.Failure();
        streams_.pop_back();
        return failure.empty() ? Error(connection, request.noData, "no data matches the request",
                                       shown, version)
                               : Error(connection, 500, failure, shown, version);
    }
    // The size is unknown because the records are encoded only while they are sent.
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, kStreamBlock, &Stream::Read, &stream, &Stream::Release);
    // No response was made, so Release will not be called and the stream has to be removed here.
    if (!response) {
        streams_.pop_back();
        return MHD_NO;
    }
    // From here the response owns the stream: destroying it releases the stream.
    return Queue(connection, MHD_HTTP_OK, response, "application/vnd.fdsn.mseed");
}

int FdsnServices::Handle(MHD_Connection* connection, const char* url, const char* method,
                         const char* upload, size_t* uploadSize) {
    QueryArguments arguments;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectArgument, &arguments);
    const std::string shown = Shown(url, arguments);
    const bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
    if (post) {
        // Called first with the headers, then once per part of the body, then with none.
        auto [body, fresh] = bodies_.try_emplace(connection);
        // Returning MHD_YES without queueing an answer asks the library to go on and deliver the
        // body.
        if (fresh)
            return MHD_YES;
        // A body over the limit is replaced by a filler one byte longer than allowed. Further
        // parts then exceed the limit again, so memory stays bounded and the size test below sees
        // 32769 > 32768 once the body has ended. Setting the upload size to 0 tells the library
        // that the part was consumed.
        if (*uploadSize != 0) {
            if (body->second.size() + *uploadSize <= kBodyLimit)
                body->second.append(upload, *uploadSize);
            else
                body->second.assign(kBodyLimit + 1, ' ');
            *uploadSize = 0;
            return MHD_YES;
        }
    } else if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
               std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        return Text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "");
    }
    const std::string_view path = url;
    const ServiceInfo* service = nullptr;
    for (const ServiceInfo& candidate : Services())
        if (path.starts_with("/fdsnws/" + std::string(candidate.name) + "/1/"))
            service = &candidate;
    if (!service)
        return Error(connection, 404, "no such service", shown, "1");
    // The fixed parts of the prefix count 11 characters: for "station" 11 + 7 = 18 are cut, which
    // leaves "query" of "/fdsnws/station/1/query".
    const std::string_view resource =
        path.substr(std::strlen("/fdsnws//1/") + std::strlen(service->name));
    // The version and the description are answered before the arguments are parsed and without the
    // database, so they work while it is down.
    if (resource == "version")
        return Text(connection, MHD_HTTP_OK, std::string(service->version) + "\n");
    if (resource == "application.wadl")
        return Text(connection, MHD_HTTP_OK, Wadl(*service), "application/xml");
    if (std::find(service->resources.begin(), service->resources.end(), resource) ==
        service->resources.end())
        return Error(connection, 404, "no such resource", shown, service->version);
    FdsnRequest request;
    std::string error;
    if (post) {
        const std::string& body = bodies_[connection];
        if (body.size() > kBodyLimit)
            return Error(connection, 413, "the request body is too long", shown, service->version);
        error = ParsePostBody(body, service->extras, request);
    } else {
        error = ParseQuery(arguments, service->extras, request);
    }
    if (error.empty() && service->kind == ServiceKind::kDataselect &&
        !EqualsIgnoreCase(request.Other("format", "miniseed"), "miniseed"))
        error = "format must be miniseed";
    // A missing format reads as an empty string here and is refused as well, so a client has to
    // ask for text by name. For dataselect, by contrast, a missing format counts as miniseed.
    if (error.empty() && service->kind == ServiceKind::kStation &&
        !EqualsIgnoreCase(request.Other("format"), "text"))
        error = "format must be text: the station service here answers in text only";
    if (!error.empty())
        return Error(connection, 400, error, shown, service->version);
    if (service->kind == ServiceKind::kDataselect)
        return Dataselect(connection, request, shown, service->version);
    if (!Connected())
        return Error(connection, 500, "the logger's database cannot be opened", shown,
                     service->version);
    Refusal refusal;
    // The default type, which stands for station answers; AvailabilityAnswer sets its own
    // according to the format.
    std::string type = "text/plain";
    const std::string answer =
        service->kind == ServiceKind::kStation
            ? StationText(store_, channels_, request, refusal)
            : AvailabilityAnswer(store_, channels_, request, resource == "extent",
                                 static_cast<double>(std::time(nullptr)), type, refusal);
    // Tested before the empty answer: a refused request may have an empty answer too, and would
    // otherwise be reported as having no data.
    if (refusal.status != 0)
        return Error(connection, refusal.status, refusal.detail, shown, service->version);
    if (answer.empty())
        return Error(connection, request.noData, "no data matches the request", shown,
                     service->version);
    return Text(connection, MHD_HTTP_OK, answer, type.c_str());
}

} // namespace kel::fdsnws
