#pragma once

// The picker's eight emoji lists as literals, in category order (emojidata.cpp, made by
// scripts/emojidata.py). Constant data: ready before any code runs.
namespace TWC::EmojiData {

struct Entry
{
    const char *shortname; // ASCII, between colons
    const char *unicode; // UTF-8
};

extern const Entry people[];
extern const int peopleCount;
extern const Entry nature[];
extern const int natureCount;
extern const Entry food[];
extern const int foodCount;
extern const Entry activity[];
extern const int activityCount;
extern const Entry travel[];
extern const int travelCount;
extern const Entry objects[];
extern const int objectsCount;
extern const Entry symbols[];
extern const int symbolsCount;
extern const Entry flags[];
extern const int flagsCount;

} // namespace TWC::EmojiData
