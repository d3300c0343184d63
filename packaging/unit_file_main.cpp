// Writes the systemd unit that the kova-service package installs. It is the text that
// `kova_service --install` writes, filled in for the packaged layout, so that the two
// ways of installing run the service the same way.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "service/settings/service_settings.h"
#include "service/systemd_unit.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kova_unit_file <kova_service program> <unit file to write>\n";
        return 2;
    }
    // The packaged service reads its settings from the default folder, not from the
    // folder of whoever builds the package.
    ::unsetenv("ALLUSERSPROFILE");
    kova::service::UnitSettings u;
    u.description = kova::service::ServiceSettings::DisplayName();
    u.executable = argv[1];
    u.settingsFolder = kova::service::ServiceSettings::SettingsFolder();
    // The embedded database's folder that the package makes (also the unit's state
    // folder): `--install` names it the same way for a database there.
    u.writePaths = {"/var/lib/kova"};
    // The package makes the passphrase file (empty: the built-in default) so that the
    // credential always loads; an administrator's passphrase then needs no unit edit.
    u.passphraseFile = "/etc/kova/passphrase";
    // The package depends on the Firebird server package, which makes the group of the
    // engine's lock files; adm is Debian's own.
    u.groups = {"firebird", "adm"};
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << kova::service::unitText(u);
    out.close();
    if (!out) {
        std::cerr << "kova_unit_file: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
