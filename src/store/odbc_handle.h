// Owners of ODBC handles: each frees its handle (environment, connection or
// statement) when it goes out of scope, so no error path leaks one.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>

namespace kel {

class OdbcHandle {
public:
    OdbcHandle() = default;
    OdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
    ~OdbcHandle() { Reset(); }
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;
    OdbcHandle(OdbcHandle&& other) noexcept
        : type_(other.type_), handle_(std::exchange(other.handle_, SQLHANDLE{})) {}
    OdbcHandle& operator=(OdbcHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            type_ = other.type_;
            handle_ = std::exchange(other.handle_, SQLHANDLE{});
        }
        return *this;
    }

    // Allocates a handle of type under parent; returns whether it was allocated.
    bool Allocate(SQLSMALLINT type, SQLHANDLE parent) {
        Reset();
        type_ = type;
        SQLHANDLE h = SQL_NULL_HANDLE;
        if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &h)))
            return false;
        handle_ = h;
        return true;
    }

    // Frees the handle (a connection is disconnected first); a null handle stays null.
    void Reset() {
        if (handle_ == SQL_NULL_HANDLE)
            return;
        if (type_ == SQL_HANDLE_DBC)
            SQLDisconnect(handle_);
        SQLFreeHandle(type_, handle_);
        handle_ = SQL_NULL_HANDLE;
    }

    SQLHANDLE get() const { return handle_; }
    SQLSMALLINT type() const { return type_; }
    explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

private:
    SQLSMALLINT type_ = SQL_HANDLE_STMT;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// Returns the first diagnostic message of a handle, empty when the driver has none.
inline std::string FirstDiagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    if (handle == SQL_NULL_HANDLE)
        return {};
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof(text), &length);
    if (!SQL_SUCCEEDED(rc))
        return {};
    return reinterpret_cast<const char*>(text);
}

inline std::string FirstDiagnostic(const OdbcHandle& h) {
    return FirstDiagnostic(h.type(), h.get());
}

} // namespace kel
