// The FDSN web services of the status server (/fdsnws/...): dataselect, station (text)
// and availability from the logger's own files and rows. They read through a database connection of
// their own, on the server's one thread, so that no request ever waits for the workers' storage
// lock or holds it.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "app/fdsnws/dataselect.h"
#include "config/settings.h"

struct MHD_Connection;

namespace kel::fdsnws {

class FdsnServices {
public:
    // channels: what the settings configure, with their groups' networks.
    FdsnServices(const DatabaseSettings& database, std::vector<extract::ChannelId> channels,
                 const RequestLimits& limits);
    ~FdsnServices();
    FdsnServices(const FdsnServices&) = delete;
    FdsnServices& operator=(const FdsnServices&) = delete;

    // Answers a request for a path under /fdsnws/, as a libmicrohttpd access handler
    // does (called again for each part of a POST body); returns MHD_YES or MHD_NO.
    int Handle(MHD_Connection* connection, const char* url, const char* method, const char* upload,
               size_t* uploadSize);
    // Forgets what a finished request of connection left (a POST body read so far).
    void Completed(MHD_Connection* connection);

private:
    struct Stream;
    // Returns whether the own connection is up, connecting it when it is not.
    bool Connected();
    int Dataselect(MHD_Connection* connection, const FdsnRequest& request, const std::string& shown,
                   const char* version);

    DatabaseSettings database_;
    std::vector<extract::ChannelId> channels_;
    RequestLimits limits_;
    DataStore store_;
    bool connected_ = false;
    std::map<MHD_Connection*, std::string> bodies_;
    std::list<Stream> streams_;
};

} // namespace kel::fdsnws
