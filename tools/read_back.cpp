// yaml-cpp reader for tools/read_back: prints every scalar of a YAML file with
// what as<double>, as<long long> and as<int> make of it ("error" if they throw).
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <iostream>
#include <string>

// Converts the node to T, then widens to double so one format serves all types; 17 significant
// digits let a double be read back exactly.
template <class T>
static std::string attempt(const YAML::Node& node) {
    try {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", static_cast<double>(node.as<T>()));
        return text;
    } catch (const YAML::Exception&) {
        return "error";
    }
}

// Depth-first; the path grows by key or zero-based index, so 5 in {a: [5]} prints under /a/0.
// Empty maps and sequences print nothing.
static void walk(const YAML::Node& node, const std::string& path) {
    if (node.IsMap()) {
        // A key that is itself a map or sequence throws here, ending the walk in main.
        for (const auto& item : node) walk(item.second, path + "/" + item.first.as<std::string>());
    } else if (node.IsSequence()) {
        for (std::size_t i = 0; i < node.size(); ++i) walk(node[i], path + "/" + std::to_string(i));
    } else if (node.IsNull()) {
        std::cout << path << "\tnull\n";
    } else {
        // For 1.5 the columns are 1.5, error, error, 1.5.
        std::cout << path << "\t" << attempt<double>(node) << "\t" << attempt<long long>(node) << "\t"
                  << attempt<int>(node) << "\t" << node.Scalar() << "\n";
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: read_back-yaml-cpp FILE\n";
        return 2;
    }
    try {
        walk(YAML::LoadFile(argv[1]), "");
    } catch (const YAML::Exception& error) {
        // Goes to stdout, after any lines already printed.
        std::cout << "load error: " << error.what() << "\n";
        return 1;
    }
}
