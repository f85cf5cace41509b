// A host of the by-profiles restore driver that keeps everything it is told, for tests.
#pragma once

#include "restore/restore_engine.h"

#include <functional>
#include <string>
#include <vector>

namespace sb {

// One logged line: the image code it was logged with and its text, kept in arrival order.
struct Line {
    int image;
    std::string text;
};

// Keeps every call from the restore driver in public vectors, so tests can assert on content and
// order afterwards; onPlan and onLine let a test react while the run is still going.
class PageHost : public RestorePageHost {
public:
    void logLine(int image, const std::string& text) override {
        lines.push_back({image, text});
        // The line is stored before onLine runs, so a hook that calls has() or all() already sees
        // it.
        if (onLine)
            onLine(text);
    }
    void pageProgress(int percent) override { page.push_back(percent); }
    void mainProgress(int percent) override { main.push_back(percent); }
    void stepText(const std::string& text) override { steps.push_back(text); }
    void workDone() override { ++done; }
    bool approvePlan(const RestorePlan& plan) override {
        plans.push_back(plan);
        // The plan is kept even when the answer comes from the hook; with no onPlan set, the base
        // class's approvePlan decides.
        return onPlan ? onPlan(plan) : RestorePageHost::approvePlan(plan);
    }

    // Whether a line reads exactly text, and all lines for a failure message.
    bool has(const std::string& text) const {
        for (const Line& l : lines)
            if (l.text == text)
                return true;
        return false;
    }
    std::string all() const {
        std::string out;
        for (const Line& l : lines)
            out += l.text + "\n";
        return out;
    }

    // Texts of the lines logged with exactly this image, in logging order; an unused image gives
    // an empty vector.
    std::vector<std::string> texts(int image) const {
        std::vector<std::string> out;
        for (const Line& l : lines)
            if (l.image == image)
                out.push_back(l.text);
        return out;
    }

    std::vector<Line> lines;
    std::vector<int> page;
    std::vector<int> main;
    std::vector<std::string> steps;
    std::vector<RestorePlan> plans;
    std::function<bool(const RestorePlan&)> onPlan;
    int done = 0;
    std::function<void(const std::string&)> onLine;
};

} // namespace sb
