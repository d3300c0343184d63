#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"

namespace kova::flexsim {

// The order in which a licence manager start writes its header, and with it the
// platform it pretends to run on.
enum class Order { windows, linux };

// One use of a licence, as the status utility lists it.
struct Holder {
    std::string user;
    std::string host;
    std::string display;
    std::string version;  // client version, without the leading "v"
    int64_t handle = 0;   // the server's handle of the checkout
    TDateTime start;
    bool borrowed = false;
    int licences = 1;

    bool operator==(const Holder&) const = default;
};

// Licences of a feature held back for a group, host or user ("GROUP", "HOST", "USER").
struct Reservation {
    int licences = 1;
    std::string kind;
    std::string name;

    bool operator==(const Reservation&) const = default;
};

// A request waiting in the feature's queue.
struct Queued {
    std::string user;
    std::string host;
    std::string display;
    std::string version;
    int64_t handle = 0;
    int licences = 1;

    bool operator==(const Queued&) const = default;
};

struct Feature {
    std::string name;
    int issued = 0;
    std::string version;
    std::vector<Holder> holders;  // in checkout order
    // What the detail line says after "expiry: ": "permanent" (printed
    // "permanent(no expiration date)"), a year-0 date as some vendors print it
    // ("1-jan-0", "01-jan-0000"), or a date yyyy-mm-dd (printed "31-jan-2018").
    std::string expiry = "permanent";
    std::vector<Reservation> reservations = {};  // counted among the licences in use
    std::vector<Queued> queued = {};             // not in use

    int inUse() const;
    bool operator==(const Feature&) const = default;
};

// What the simulated licence server looks like right now; kept in the state file
// so that a later run (or the lmutil stand-in) sees the same server.
struct ServerState {
    std::string host;
    int port = 27000;  // lmgrd's port: the one clients and lmstat name
    std::string vendor;
    int vendorPort = 27001;
    Order order = Order::windows;
    std::string lmVersion;  // "11.16.2"
    std::string licenseFile;
    int lmgrdPid = 0;
    int vendorPid = 0;
    bool up = false;
    TDateTime started;   // time of the "started on" line of the current start
    TDateTime lastLine;  // time of the last timed line written
    int64_t nextHandle = 1;
    std::vector<Feature> features;  // licence file order
    bool vendorUp = true;           // the vendor daemon; down while lmgrd runs on
    // The other two hosts of a triad (the state's host is the master), each up or down.
    struct Peer {
        std::string host;
        bool up = true;
        bool operator==(const Peer&) const = default;
    };
    std::vector<Peer> peers = {};

    Feature* find(std::string_view name);
    const Feature* find(std::string_view name) const;
    bool operator==(const ServerState&) const = default;
};

std::string formatState(const ServerState& state);
// "1-jan-0" and "01-jan-0000": the year-0 dates vendors print for a licence without an end.
bool isYearZero(std::string_view expiry);
// Throws kova::Error naming the line for anything it cannot read.
ServerState parseState(std::string_view text);

// Written through a temporary file and a rename, so that a reader never sees a
// half-written state.
void saveState(const std::filesystem::path& path, const ServerState& state);
// nullopt when the file does not exist; kova::Error when it cannot be read or parsed.
std::optional<ServerState> loadState(const std::filesystem::path& path);

std::string formatStateTime(TDateTime t);
std::optional<TDateTime> parseStateTime(std::string_view text);

}  // namespace kova::flexsim
