/*
 * witness_report.h -- reading the witness's console lines (witness.cpp):
 * one record per player of a level's figures.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace witness {

// Times are in seconds: the witness prints its frame counts times 0.1, so 57 stuck frames arrive
// here as 5.7. ofSpots is the number after the slash in "spots 3/12", and think is 1 once the
// game's ClientThink ran for the player, else 0.
struct player_t {
    double alive = 0, stuck = 0, waiting = 0;
    int spots = 0, ofSpots = 0, spotsEarly = 0;
    int kills = 0, deaths = 0, selfDeaths = 0, telefrags = 0, score = 0, respawns = 0, think = 0;
};

struct level_t {
    std::string map;
    int frames = 0, spots = 0, inUse = 0, peak = 0, max = 0;
    std::map<std::string, player_t> players;
};

/* the last report in the console text (after from), by player name */
inline level_t lastReport(const std::string &console, size_t from = 0)
{
    // The ".*" takes in the reason for the report, which may be two words ("so far").
    static const std::regex head(
        "witness: level (\\S+) .* frames (\\d+) spots (\\d+) edicts_in_use (\\d+) peak_edicts (\\d+) max_edicts (\\d+)");
    // Must stay in step with the format string in report(): a line that does not match is skipped
    // without an error. Names are one word because the witness turns blanks into underscores, and
    // the score may be negative, since a suicide costs a frag.
    static const std::regex line("witness: player (\\S+) alive (\\S+) stuck (\\S+) waiting (\\S+) spots (\\d+)/(\\d+) "
                                 "spots5min (\\d+)/\\d+ kills (\\d+) deaths (\\d+) selfdeaths (\\d+) telefrags (\\d+) "
                                 "score (-?\\d+) respawns (\\d+) think (\\d+)");
    level_t r, cur;
    // substr throws when it starts past the end, so a larger from is cut to the size and gives no
    // lines.
    std::istringstream in(console.substr(from < console.size() ? from : console.size()));
    std::string text;
    std::smatch m;
    bool open = false;
    while (std::getline(in, text)) {
        if (std::regex_search(text, m, head)) {
            cur = level_t();
            cur.map = m[1];
            cur.frames = atoi(m[2].str().c_str());
            cur.spots = atoi(m[3].str().c_str());
            cur.inUse = atoi(m[4].str().c_str());
            cur.peak = atoi(m[5].str().c_str());
            cur.max = atoi(m[6].str().c_str());
            open = true;
        } else if (open && std::regex_search(text, m, line)) {
            player_t p;
            p.alive = atof(m[2].str().c_str());
            p.stuck = atof(m[3].str().c_str());
            p.waiting = atof(m[4].str().c_str());
            p.spots = atoi(m[5].str().c_str());
            p.ofSpots = atoi(m[6].str().c_str());
            p.spotsEarly = atoi(m[7].str().c_str());
            p.kills = atoi(m[8].str().c_str());
            p.deaths = atoi(m[9].str().c_str());
            p.selfDeaths = atoi(m[10].str().c_str());
            p.telefrags = atoi(m[11].str().c_str());
            p.score = atoi(m[12].str().c_str());
            p.respawns = atoi(m[13].str().c_str());
            p.think = atoi(m[14].str().c_str());
            // Keyed by the printed name: of two players with the same name in a report, the later
            // slot remains.
            cur.players[m[1]] = p;
        } else if (open && text.find("witness: end") != std::string::npos) {
            // Only a report that reached its end line replaces the result, so one cut off midway
            // leaves the previous complete one standing.
            r = cur;
            open = false;
        }
    }
    // With no complete report this is still the default record: empty map, zero figures, no
    // players.
    return r;
}

}  // namespace witness
