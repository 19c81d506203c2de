// The processor and its features by name: the brand string, the vendor and signature, the
// features' names and the texts made of them.

#include "cpu.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include "seams.h"

std::string cpu_brand() {
    if (cpuid(0x80000000u).eax < 0x80000004u) return "unknown x86";
    CpuidRegisters leaves[3];
    for (std::uint32_t leaf = 0; leaf < 3; ++leaf) leaves[leaf] = cpuid(0x80000002u + leaf);
    char text[49];
    std::memcpy(text, leaves, 48);
    text[48] = 0;
    const std::string brand = text;
    const auto first = brand.find_first_not_of(' ');
    const auto last = brand.find_last_not_of(' ');
    return first == std::string::npos ? "unknown x86" : brand.substr(first, last - first + 1);
}

CpuSignature cpu_signature_from(const CpuidRegisters& leaf0, const CpuidRegisters& leaf1) {
    CpuSignature signature;
    // The vendor string is EBX, EDX, ECX in that order.
    char vendor[13];
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    vendor[12] = 0;
    signature.vendor = vendor;
    const std::uint32_t eax = leaf1.eax;
    const unsigned base_family = eax >> 8 & 0xF;
    const unsigned base_model = eax >> 4 & 0xF;
    // The extended family counts only where the base family is 15 (Pentium 4, AMD's K8 and
    // every AMD since); the extended model only there and in family 6 (Intel's cores).
    signature.family = base_family == 0xF ? base_family + (eax >> 20 & 0xFF) : base_family;
    signature.model = base_family == 0x6 || base_family == 0xF ? (eax >> 16 & 0xF) << 4 | base_model : base_model;
    signature.stepping = eax & 0xF;
    signature.hypervisor = (leaf1.ecx >> 31 & 1) != 0;
    return signature;
}

std::string hypervisor_vendor_from(const CpuidRegisters& leaf) {
    char bytes[12];
    std::memcpy(bytes, &leaf.ebx, 4);
    std::memcpy(bytes + 4, &leaf.ecx, 4);
    std::memcpy(bytes + 8, &leaf.edx, 4);
    std::string text(bytes, sizeof bytes);
    // KVM pads its nine letters with zeros; a text that is not ASCII would be no valid JSON.
    while (!text.empty() && (text.back() == 0 || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c < 0x20 || c > 0x7E) c = '?';
    return text;
}

CpuSignature cpu_signature() {
    CpuSignature signature = cpu_signature_from(cpuid(0), cpuid(1));
    // The leaves from 0x40000000 are the hypervisor's, there only where it sets the bit.
    if (signature.hypervisor) signature.hypervisor_vendor = hypervisor_vendor_from(cpuid(0x40000000));
    return signature;
}

namespace {

// In bit order.
constexpr const char* names[] = {
    "SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "POPCNT", "MOVBE", "BMI1", "BMI2", "AVX",
    "AVX2", "AVX512F", "AVX512DQ", "AVX512BW", "AVX512VL", "AVX512VBMI", "AVX512VBMI2",
    "AVX512BITALG", "GFNI",
};
static_assert(std::size(names) == 19 && cpu_all_features == (1u << std::size(names)) - 1);

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

}  // namespace

std::vector<std::string> cpu_feature_list(std::uint32_t features) {
    std::vector<std::string> list;
    for (std::size_t n = 0; n < std::size(names); ++n)
        if (features >> n & 1) list.emplace_back(names[n]);
    return list;
}

std::string cpu_feature_names(std::uint32_t features) {
    std::string text;
    for (const std::string& name : cpu_feature_list(features)) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string missing_cpu_features_text(std::uint32_t needed) {
    const std::uint32_t missing = missing_cpu_features(needed);
    return missing == 0 ? std::string() : "needs " + cpu_feature_names(missing);
}

std::optional<std::uint32_t> parse_cpu_feature_names(std::string_view list) {
    std::uint32_t mask = 0;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find_first_of(", ", at);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view name = list.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        std::size_t n = 0;
        while (n < std::size(names) && !same_name(name, names[n])) ++n;
        if (n == std::size(names)) return std::nullopt;
        mask |= 1u << n;
    }
    return mask;
}
