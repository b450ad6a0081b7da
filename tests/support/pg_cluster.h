// A throw-away PostgreSQL cluster for tests: initdb into a temporary directory, a
// server on a free port of 127.0.0.1 (socket directory inside the temporary
// directory), removed when the program ends. As root it runs as the "postgres" user.
#pragma once

#include <string>

namespace kel::test {

class PgCluster {
public:
    // The cluster of this test program, started on first use; nullptr (with the
    // reason in Error()) when PostgreSQL is not installed or does not start.
    static PgCluster* Shared();
    static const std::string& Error();

    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Stops and starts the server of the cluster (same port and data); return success.
    bool StopServer();
    bool StartServer();

    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& database() const { return database_; }
    // "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=...;Database=...;Uid=...;Pwd=...".
    std::string ConnectionString() const;

private:
    PgCluster() = default;
    bool Start(std::string& error);
    void StartWatchdog();

    std::string root_;
    std::string binDir_;
    int port_ = 0;
    bool running_ = false;
    int watchdogPipe_ = -1;
    std::string user_ = "kel_test_operator_with_a_long_user_name";
    std::string password_ = "a password longer than thirty-one characters";
    std::string database_ = "postgres";
};

} // namespace kel::test
