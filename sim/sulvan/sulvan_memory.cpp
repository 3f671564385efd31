// The simulated register's memory and its file: one "key=value" a line,
//   ecr=, master=, unique=, unique_record=, capacity=, locked=, flags=
//   plu=number;name text;price;vat;flag;daily qty;daily value;total qty;total value
#include <fstream>
#include <sstream>
#include <vector>

#include "memory_file.h"
#include "sulvan_register.h"

namespace sim {
namespace {

std::string fit(std::string s, std::size_t n, char fill) {
    s.resize(n, fill);
    return s;
}

bool all_zero(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

}  // namespace

bool SulvanArticle::has_sales() const {
    return !all_zero(daily_qty) || !all_zero(daily_value) || !all_zero(total_qty) || !all_zero(total_value);
}

bool SulvanMemory::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    SulvanMemory m;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "ecr") m.ecr = std::atoi(value.c_str());
        else if (key == "master") m.master = std::atoi(value.c_str());
        else if (key == "unique") m.unique = fit(value, 11, ' ');
        else if (key == "unique_record") m.unique_record = value == "1";
        else if (key == "capacity") m.capacity = static_cast<std::size_t>(std::atol(value.c_str()));
        else if (key == "locked") m.locked = value == "1";
        else if (key == "flags") m.flags = fit(value, 78, '0');
        else if (key == "plu") {
            // number;name text;price;vat;flag;daily qty;daily value;total qty;total value
            std::vector<std::string> f;
            std::stringstream ss(value);
            std::string part;
            while (std::getline(ss, part, ';')) f.push_back(part);
            if (f.size() < 4) continue;
            f.resize(9);
            SulvanArticle a;
            a.name = fit(f[1], 24, '0');
            a.price = fit(f[2], 8, '0');
            a.vat = fit(f[3], 2, '0');
            a.flag = f[4].empty() ? 'N' : f[4][0];
            if (!f[5].empty()) a.daily_qty = fit(f[5], 7, '0');
            if (!f[6].empty()) a.daily_value = fit(f[6], 9, '0');
            if (!f[7].empty()) a.total_qty = fit(f[7], 7, '0');
            if (!f[8].empty()) a.total_value = fit(f[8], 9, '0');
            m.articles[fit(f[0], 13, '0')] = a;
        }
    }
    *this = m;
    return true;
}

std::string SulvanMemory::to_text() const {
    std::ostringstream out;
    out << "# simulated O-family register\n"
        << "ecr=" << ecr << "\nmaster=" << master << "\nunique=" << unique
        << "\nunique_record=" << (unique_record ? 1 : 0) << "\ncapacity=" << capacity
        << "\nlocked=" << (locked ? 1 : 0) << "\nflags=" << flags << "\n";
    for (const auto& [number, a] : articles)
        out << "plu=" << number << ';' << a.name << ';' << a.price << ';' << a.vat << ';' << a.flag << ';'
            << a.daily_qty << ';' << a.daily_value << ';' << a.total_qty << ';' << a.total_value << "\n";
    return out.str();
}

bool SulvanMemory::save(const std::string& path) const {
    std::string reason;
    return save_atomically(path, to_text(), reason);
}

}  // namespace sim
