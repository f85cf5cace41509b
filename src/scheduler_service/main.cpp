// stowboxsch: the scheduler service program.
#include "scheduler_service/service_host.h"

int main(int argc, char** argv) {
    return sb::stowboxschMain(argc, argv);
}
