/*
 * Runs SQL with its values bound as ODBC parameters and renders the same statement as readable
 * text for the log. Each SqlValue keeps a text form beside any native number: the log uses the
 * text, while binding passes the number for reals and integers and the text for the other kinds.
 * ExecuteBound prepares a statement and hands it to BindAndExecute, which can also be called
 * directly on a statement prepared earlier.
 */
#include "store/bound_statement.h"

#include <cstdlib>
#include <vector>

#include "util/text.h"

namespace kel {

SqlValue SqlValue::Text(std::string_view value) {
    SqlValue v;
    v.kind = Kind::kText;
    v.text = std::string(value);
    return v;
}

SqlValue SqlValue::Real(double value, int decimals) {
    SqlValue v;
    v.kind = Kind::kReal;
    v.text = FormatText("%0.*f", decimals, value);
    // The number is read back from the rounded text so that the bound value and the logged one
    // agree: 1.23456 with 4 decimals becomes 1.2346 in both.
    v.real = std::strtod(v.text.c_str(), nullptr);
    return v;
}

SqlValue SqlValue::Integer(int64_t value) {
    SqlValue v;
    v.kind = Kind::kInteger;
    v.integer = value;
    v.text = FormatText("%lld", static_cast<long long>(value));
    return v;
}

SqlValue SqlValue::Timestamp(std::string_view value) {
    SqlValue v;
    v.kind = Kind::kTimestamp;
    v.text = std::string(value);
    return v;
}

std::string StatementForLog(std::string_view text, std::span<const SqlValue> values) {
    std::string out;
    size_t next = 0;
    // A '?' inside a quoted literal or identifier is text, not a placeholder; a doubled
    // quote closes and reopens, so toggling on every quote keeps the state right.
    char quote = '\0';
    for (char c : text) {
        if (quote != '\0') {
            if (c == quote)
                quote = '\0';
            out.push_back(c);
            continue;
        }
        if (c == '\'' || c == '"')
            quote = c;
        // Once the values run out, further placeholders stay as '?' in the log text. An opening
        // quote also passes through here and is copied.
        if (c != '?' || next >= values.size()) {
            out.push_back(c);
            continue;
        }
        const SqlValue& v = values[next++];
        switch (v.kind) {
        case SqlValue::Kind::kText:
            out.push_back('\'');
            // Quotes within the value are doubled, so O'Brien is logged as 'O''Brien'.
            for (char t : v.text) {
                out.push_back(t);
                if (t == '\'')
                    out.push_back('\'');
            }
            out.push_back('\'');
            break;
        case SqlValue::Kind::kTimestamp:
            out.append("{ts '").append(v.text).append("'}");
            break;
        default:
            out.append(v.text);
        }
    }
    return out;
}

SQLRETURN ExecuteBound(SQLHDBC dbc, OdbcHandle& stmt, std::string_view text,
                       std::span<const SqlValue> values) {
    // The handle belongs to the caller and outlives this call, so results or diagnostics can still
    // be read from it, also after a failure.
    if (!stmt.Allocate(SQL_HANDLE_STMT, dbc))
        return SQL_ERROR;
    // SQL_NTS tells the driver to look for a terminating NUL, which the view does not guarantee.
    const std::string sql(text);
    if (!SQL_SUCCEEDED(SQLPrepare(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS)))
        return SQL_ERROR;
    return BindAndExecute(stmt.get(), values);
}

SQLRETURN BindAndExecute(SQLHSTMT stmt, std::span<const SqlValue> values) {
    // The driver reads the values through these pointers when the statement executes.
    std::vector<SQLLEN> lengths(values.size(), SQL_NTS);
    // The vector has its full size before the loop, because growing it would move the lengths
    // already bound. It ends with this function, so another execution has to come through here
    // again and bind anew.
    for (size_t i = 0; i < values.size(); ++i) {
        const SqlValue& v = values[i];
        // ODBC numbers parameters from 1.
        const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN rc = SQL_ERROR;
        switch (v.kind) {
        case SqlValue::Kind::kText:
            // An empty text is given a column size of 1, since drivers may refuse a size of 0; its
            // actual length is still 0.
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                  v.text.empty() ? 1 : v.text.size(), 0, (SQLPOINTER)v.text.c_str(),
                                  0, &lengths[i]);
            break;
        case SqlValue::Kind::kTimestamp:
            // 26 characters hold a date of 10, a separator, a time of 8, a point and 6 fraction
            // digits.
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 26, 6,
                                  (SQLPOINTER)v.text.c_str(), 0, &lengths[i]);
            break;
        case SqlValue::Kind::kReal:
            // Numbers have a fixed size and are never NULL here, so they need no length pointer.
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                  (SQLPOINTER)&v.real, 0, nullptr);
            break;
        case SqlValue::Kind::kInteger:
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0,
                                  (SQLPOINTER)&v.integer, 0, nullptr);
            break;
        }
        if (!SQL_SUCCEEDED(rc))
            return SQL_ERROR;
    }
    // The result is passed on unchanged, so an update or delete that touches no row can give
    // SQL_NO_DATA, which SQL_SUCCEEDED does not count as success.
    return SQLExecute(stmt);
}

} // namespace kel
