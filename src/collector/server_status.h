#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"

namespace kova::collector {

// One licence-server host of the status output: "lic1: license server UP (MASTER) v11.13"
// or "lic3: Cannot connect to license server system. (-15,570:115 …)". The hosts of a
// triad are the three hosts of one server.
struct HostStatus {
    std::string host;
    bool up = false;
    bool master = false;
    std::string text;  // what the output says after "host: "
};

// One vendor daemon: "MLM: UP v11.19.6", or down with the server's text.
struct VendorStatus {
    std::string vendor;
    bool up = false;
    std::string text;
};

// "10 RESERVATIONs for GROUP GROUP1 (lic-c/27002)": licences held back for a group,
// host, user and the like. A reservation is no user's session.
struct Reservation {
    int64_t licences = 0;
    std::string kind;  // GROUP, HOST, USER, HOST_GROUP, DISPLAY, INTERNET, PROJECT …
    std::string name;
};

// One "Users of FEATURE:" block with its detail lines.
struct FeatureStatus {
    std::string feature;
    // "Total of N licenses issued"; none for "(Uncounted, node-locked)" and for an error.
    std::optional<int64_t> issued;
    // "Total of N licenses in use" as the server counts it, reservations included.
    int64_t inUse = 0;
    // The users' sessions and the licences they hold (", 16 licenses").
    int64_t sessions = 0;
    int64_t sessionLicences = 0;
    // Licences reserved, and the reservation lines.
    int64_t reserved = 0;
    std::vector<Reservation> reservations;
    // Requests waiting in the queue ("… queued for 1 license") and their licences.
    int64_t queued = 0;
    int64_t queuedLicences = 0;
    // The earliest dated expiry of the detail lines, the date at 00:00; none when every
    // detail line says "permanent" or gives a year 0 ("1-jan-0"), or when the output has
    // no detail line (lmstat -a prints them only for features in use or reserved).
    std::optional<TDateTime> expiry;
    // A detail line said "permanent" (or gave a year-0 date).
    bool permanent = false;
    // "(Error: 1 licenses, unsupported by licensed server)": the text in parentheses.
    std::string error;
};

// What one `lmutil lmstat -a -c port@host` printed.
struct ServerStatus {
    // "Flexible License Manager status on Www m/d/yyyy h:mm"; none without that line.
    std::optional<TDateTime> statusTime;
    // The text after "License server status: ", e.g. "27002@lic-a,27002@lic-b,27002@lic-c".
    std::string servers;
    std::vector<HostStatus> hosts;
    std::vector<VendorStatus> vendors;
    std::vector<FeatureStatus> features;  // in output order
    // Why the utility could not tell the server's state at all ("Error getting status:
    // Cannot connect to license server system. (-15,10:10061 …)", "lmgrd is not running:
    // …"), or empty.
    std::string error;

    // Whether a host of the server answered: its host lines say at least one host is UP.
    bool Reached() const;
    const FeatureStatus* find(std::string_view feature) const;
};

// Reads the output of the status utility. Never throws: lines it does not know are
// passed over (the output of every licence-server version differs in its details); LF
// or CR LF, a byte-order mark and lines without their end are all read.
ServerStatus ParseServerStatus(std::string_view text);

// What `lmutil lmstat -i` prints for one feature: its licence-file line ("Feature
// Version #licenses Vendor Expires"), read from the licence file rather than the server.
struct FeatureInfo {
    std::string feature;
    std::optional<int64_t> licences;  // "uncounted" and the like: none
    std::string vendor;
    std::optional<TDateTime> expiry;
    bool permanent = false;
};

// Reads the table of `lmstat -i`: the lines after the header's underline, five columns
// each. A feature listed more than once (several licence lines) keeps its earliest
// dated expiry and is permanent when any line is. Never throws; lines it does not know
// are passed over.
std::vector<FeatureInfo> ParseFeatureInfo(std::string_view text);

// Fills the expiry of each feature of `status` that its own detail lines leave without
// one (lmstat -a prints them only for features in use or reserved) from `info`. True
// when the status has such a feature, so that `lmstat -i` is worth asking.
bool NeedsFeatureInfo(const ServerStatus& status);
void ApplyFeatureInfo(ServerStatus& status, const std::vector<FeatureInfo>& info);

// "31-jan-2018" → 2018-01-31 00:00; "permanent…", a year 0 ("1-jan-0", "01-jan-0000")
// and anything unreadable → nullopt; permanent is set for the first two.
std::optional<TDateTime> ParseExpiryDate(std::string_view text, bool& permanent);

}  // namespace kova::collector
