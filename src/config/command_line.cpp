#include "config/command_line.h"

#include <string_view>

#include "config/settings_keys.h"
#include "platform/profile.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

namespace {

// The words after the program name.
std::span<const std::string> Options(std::span<const std::string> args) {
    // Dropping the first element of an empty span is undefined, hence the test.
    return args.empty() ? args : args.subspan(1);
}

// Takes the value of a NAME=value word into slot; an empty value clears it.
void TakeValue(std::string_view word, size_t nameLength, std::optional<std::string>& slot) {
    const std::string_view value = word.substr(nameLength);
    // The last word wins even when empty: "USER=a" followed by "USER=" leaves the user not given.
    if (value.empty())
        slot.reset();
    else
        slot = std::string(value);
}

} // namespace

std::optional<std::string> ScanIniOption(std::span<const std::string> args) {
    for (const std::string& word : Options(args))
        if (StartsWithIgnoreCase(word, "INI="))
            return word.substr(4);
    return std::nullopt;
}

DatabaseOptions ScanDatabaseOptions(std::span<const std::string> args) {
    DatabaseOptions options;
    for (const std::string& word : Options(args)) {
        if (StartsWithIgnoreCase(word, "ODBC="))
            TakeValue(word, 5, options.odbc);
        else if (StartsWithIgnoreCase(word, "USER="))
            TakeValue(word, 5, options.user);
        else if (StartsWithIgnoreCase(word, "PASSWORD="))
            TakeValue(word, 9, options.password);
        else if (StartsWithIgnoreCase(word, "DATA="))
            TakeValue(word, 5, options.dataDir);
        else if (StartsWithIgnoreCase(word, "-use_tend") || StartsWithIgnoreCase(word, "/use_tend"))
            options.useTend = true;
    }
    return options;
}

ChannelOptions ScanChannelOptions(std::span<const std::string> args) {
    ChannelOptions options;
    // The whole-word test for FOFF=max comes before the FOFF= prefix test, which would otherwise
    // take it and parse "max" as a number.
    for (const std::string& word : Options(args)) {
        if (StartsWithIgnoreCase(word, "FLASH="))
            options.flashTimeout = ParseLeadingInt(std::string_view(word).substr(6));
        else if (EqualsIgnoreCase(word, "FOFF=max"))
            options.startOffset = 0;
        else if (StartsWithIgnoreCase(word, "FOFF="))
            options.startOffset = ParseLeadingInt64(std::string_view(word).substr(5));
    }
    // Logging waits until the loop is done, so only the values that take effect are reported. A
    // negative start offset logs nothing.
    if (options.flashTimeout != 0)
        LogWriteF("Set FLASH_timeout to %d (cmd line)", options.flashTimeout);
    if (options.startOffset == 0)
        LogWrite("Set StartOffset (FOFF) to MAX (cmd line)");
    else if (options.startOffset > 0)
        LogWriteF("Set StartOffset (FOFF) to %lld (cmd line)",
                  static_cast<long long>(options.startOffset));
    return options;
}

int ResolveTbegin(std::span<const std::string> args, const std::string& mainFile) {
    int tbegin = -1;
    for (const std::string& word : Options(args)) {
        if (StartsWithIgnoreCase(word, "TBEGIN=")) {
            tbegin = ParseLeadingInt(std::string_view(word).substr(7));
            LogWriteF("Set TBEGIN=%d (cmd line)", tbegin);
            break;
        }
    }
    if (tbegin == -1) {
        tbegin = GetProfileInt(mainFile, settings_key::kSystemTbegin.section,
                               settings_key::kSystemTbegin.key, -1);
        if (tbegin != -1)
            LogWriteF("Set TBEGIN=%d (ini file)", tbegin);
    }
    return tbegin;
}

bool FoffColumnChangeAllowed(std::span<const std::string> args, const std::string& mainFile) {
    std::optional<int> allowed;
    for (const std::string& word : Options(args))
        if (StartsWithIgnoreCase(word, "ALTER_FOFF="))
            allowed = ParseLeadingInt(std::string_view(word).substr(11));
    if (!allowed)
        allowed = GetProfileInt(mainFile, settings_key::kDatabaseAlterFoff.section,
                                settings_key::kDatabaseAlterFoff.key, 0);
    return *allowed > 0;
}

} // namespace kel
