/*
 * Hands the arguments, without the program name, to runService and exits with its result.
 */
#include <string>
#include <vector>

#include "service/service_cli.h"

int main(int argc, char** argv) {
    return kova::service::runService(std::vector<std::string>(argv + 1, argv + argc));
}
