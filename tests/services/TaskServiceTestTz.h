#pragma once
// Runs a test in the time zone of Berlin (daylight saving on the last Sundays of March
// and October) and puts the old zone back afterwards.
#include "support/TestSupport.h"

#include <ctime>
#include <gtest/gtest.h>

class BerlinTime : public ::testing::Test {
protected:
    BerlinTime() : FZone("TZ", "Europe/Berlin") { tzset(); }
    ~BerlinTime() override { tzset(); }

private:
    sltest::EnvGuard FZone;
};
