#include "app/app.h"

int main(int argc, char** argv) { return twk::runMain(argc, argv); }
