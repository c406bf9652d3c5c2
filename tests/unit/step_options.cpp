/*
 * Checks which step kinds CStepOptions hands out a handler for, and that of these just kind 1
 * stores anything, a single integer under option 1. Handlers are changed through the pointer Find
 * returns, and refused calls must leave reads at their earlier values.
 */
#include <gtest/gtest.h>

#include "engine/context/step_options.h"

TEST(StepOptions, KindsRegisteredAndModeStoredOnlyAsOptionOne)
{
    CStepOptions options;
    for (int kind : {1, 2, 3, 5, 6, 7, 8}) {
        ASSERT_NE(options.Find(kind), nullptr) << kind;
        EXPECT_EQ(options.Find(kind)->Kind(), kind);
    }
    // The gap at 4 means an unknown kind can lie between known ones, so callers need the null
    // check even within 1 to 8.
    for (int kind : {0, 4, 9, -1})
        EXPECT_EQ(options.Find(kind), nullptr) << kind;

    StepOptionHandler* mode = options.Find(1);
    EXPECT_EQ(mode->GetIntOption(1), 0);
    EXPECT_FALSE(mode->SetIntOption(2, 5));
    EXPECT_EQ(mode->GetIntOption(1), 0);
    // The mode constant reads back as the plain number 3, and option 2 still reads 0.
    EXPECT_TRUE(mode->SetIntOption(1, InstallModeConfigure));
    EXPECT_EQ(mode->GetIntOption(1), 3);
    EXPECT_EQ(mode->GetIntOption(2), 0);
    EXPECT_FALSE(mode->SetTextOption(1, "x"));
    EXPECT_TRUE(mode->GetText(1).empty());
    mode->Reset();  // clears the unused flag only
    EXPECT_EQ(mode->GetIntOption(1), 3);
}

TEST(StepOptions, OtherKindsKeepNothing)
{
    CStepOptions options;
    for (int kind : {2, 3, 5, 6, 7, 8}) {
        StepOptionHandler* handler = options.Find(kind);
        EXPECT_FALSE(handler->SetIntOption(1, 7)) << kind;
        EXPECT_FALSE(handler->SetTextOption(1, "text")) << kind;
        EXPECT_EQ(handler->GetIntOption(1), 0) << kind;
        EXPECT_TRUE(handler->GetText(1).empty()) << kind;
    }
}
