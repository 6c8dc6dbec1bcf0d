// Names of cpuinfo's vendor and micro-architecture values. cpuinfo's own name helpers are
// used when the installed release has them; otherwise this table over the enumerators of the
// installed cpuinfo.h answers (where two enumerators share a value, the first one's name).
// A value without a name gives null.
#include "backends/host/cpu_names.h"

namespace orv::host {

// One of two bodies is compiled in, chosen by the macro. The table returns string literals, which
// live as long as the program and must not be freed. The result may be null, so a caller tests it
// before printing or building a string from it.
const char* vendorName(enum cpuinfo_vendor value) {
#ifdef ORV_HAVE_CPUINFO_VENDOR_TO_STRING
    // The spelling then comes from cpuinfo, so code should not compare the result with the
    // literals below.
    return cpuinfo_vendor_to_string(value);
#else
    // There is no default label, so compilers that check switches over enums can point out an
    // enumerator without a case. Two labels of equal value do not compile, which is why an alias
    // cannot be added beside the name it repeats.
    switch (value) {
    // "Unknown" is the name of an actual enumerator. It differs from null, which means that the
    // table has no entry for the value.
    case cpuinfo_vendor_unknown:
        return "Unknown";
    case cpuinfo_vendor_intel:
        return "Intel";
    case cpuinfo_vendor_amd:
        return "AMD";
    case cpuinfo_vendor_arm:
        return "ARM";
    case cpuinfo_vendor_qualcomm:
        return "Qualcomm";
    case cpuinfo_vendor_apple:
        return "Apple";
    case cpuinfo_vendor_samsung:
        return "Samsung";
    // Capitals are chosen name by name and follow no rule that could be derived from the
    // enumerator.
    case cpuinfo_vendor_nvidia:
        return "Nvidia";
    case cpuinfo_vendor_mips:
        return "MIPS";
    case cpuinfo_vendor_ibm:
        return "IBM";
    case cpuinfo_vendor_ingenic:
        return "Ingenic";
    case cpuinfo_vendor_via:
        return "VIA";
    case cpuinfo_vendor_cavium:
        return "Cavium";
    case cpuinfo_vendor_broadcom:
        return "Broadcom";
    case cpuinfo_vendor_apm:
        return "APM";
    case cpuinfo_vendor_huawei:
        return "Huawei";
    case cpuinfo_vendor_hygon:
        return "Hygon";
    // The underscore in the enumerator becomes a space in the text.
    case cpuinfo_vendor_texas_instruments:
        return "Texas Instruments";
    case cpuinfo_vendor_marvell:
        return "Marvell";
    case cpuinfo_vendor_rdc:
        return "RDC";
    case cpuinfo_vendor_dmp:
        return "DMP";
    case cpuinfo_vendor_motorola:
        return "Motorola";
    case cpuinfo_vendor_transmeta:
        return "Transmeta";
    case cpuinfo_vendor_cyrix:
        return "Cyrix";
    case cpuinfo_vendor_rise:
        return "Rise";
    case cpuinfo_vendor_nsc:
        return "NSC";
    case cpuinfo_vendor_sis:
        return "SiS";
    case cpuinfo_vendor_nexgen:
        return "Nexgen";
    case cpuinfo_vendor_umc:
        return "UMC";
    case cpuinfo_vendor_dec:
        return "DEC";
    }
    // Reached only by a value with no case above, such as one added by a later cpuinfo.h.
    return nullptr;
#endif
}

// Works like vendorName, with a table of its own. The name describes a core design, not a
// processor model, so many different processors give the same text.
const char* uarchName(enum cpuinfo_uarch value) {
#ifdef ORV_HAVE_CPUINFO_UARCH_TO_STRING
    // This macro is separate from the vendor one: a build may take one name from cpuinfo and the
    // other from the table here.
    return cpuinfo_uarch_to_string(value);
#else
    // As in vendorName, the missing default keeps unlisted enumerators visible to compiler
    // warnings. Each enumerator used must exist in the installed header, or this branch does not
    // compile.
    switch (value) {
    // A core that cpuinfo could not identify gives this text, not null.
    case cpuinfo_uarch_unknown:
        return "Unknown";
    case cpuinfo_uarch_p5:
        return "P5";
    case cpuinfo_uarch_quark:
        return "Quark";
    case cpuinfo_uarch_p6:
        return "P6";
    case cpuinfo_uarch_dothan:
        return "Dothan";
    case cpuinfo_uarch_yonah:
        return "Yonah";
    case cpuinfo_uarch_conroe:
        return "Conroe";
    case cpuinfo_uarch_penryn:
        return "Penryn";
    case cpuinfo_uarch_nehalem:
        return "Nehalem";
    case cpuinfo_uarch_sandy_bridge:
        return "Sandy Bridge";
    case cpuinfo_uarch_ivy_bridge:
        return "Ivy Bridge";
    case cpuinfo_uarch_haswell:
        return "Haswell";
    case cpuinfo_uarch_broadwell:
        return "Broadwell";
    // Words are split where the enumerator has an underscore: sky_lake gives "Sky Lake", while
    // broadwell stays one word.
    case cpuinfo_uarch_sky_lake:
        return "Sky Lake";
    case cpuinfo_uarch_palm_cove:
        return "Palm Cove";
    case cpuinfo_uarch_sunny_cove:
        return "Sunny Cove";
    case cpuinfo_uarch_willamette:
        return "Willamette";
    case cpuinfo_uarch_prescott:
        return "Prescott";
    case cpuinfo_uarch_bonnell:
        return "Bonnell";
    case cpuinfo_uarch_saltwell:
        return "Saltwell";
    case cpuinfo_uarch_silvermont:
        return "Silvermont";
    case cpuinfo_uarch_airmont:
        return "Airmont";
    case cpuinfo_uarch_goldmont:
        return "Goldmont";
    case cpuinfo_uarch_goldmont_plus:
        return "Goldmont Plus";
    // The Knights names differ only in their second word, so shortening the text to the first
    // would merge five entries.
    case cpuinfo_uarch_knights_ferry:
        return "Knights Ferry";
    case cpuinfo_uarch_knights_corner:
        return "Knights Corner";
    case cpuinfo_uarch_knights_landing:
        return "Knights Landing";
    case cpuinfo_uarch_knights_hill:
        return "Knights Hill";
    case cpuinfo_uarch_knights_mill:
        return "Knights Mill";
    // An ARM design standing among x86 ones: position in the table says nothing about the
    // instruction set.
    case cpuinfo_uarch_xscale:
        return "XScale";
    case cpuinfo_uarch_k5:
        return "K5";
    case cpuinfo_uarch_k6:
        return "K6";
    case cpuinfo_uarch_k7:
        return "K7";
    case cpuinfo_uarch_k8:
        return "K8";
    case cpuinfo_uarch_k10:
        return "K10";
    case cpuinfo_uarch_bulldozer:
        return "Bulldozer";
    case cpuinfo_uarch_piledriver:
        return "Piledriver";
    case cpuinfo_uarch_steamroller:
        return "Steamroller";
    case cpuinfo_uarch_excavator:
        return "Excavator";
    case cpuinfo_uarch_zen:
        return "Zen";
    // The digit is joined without a space because the enumerator has no underscore there: zen2
    // gives "Zen2".
    case cpuinfo_uarch_zen2:
        return "Zen2";
    case cpuinfo_uarch_zen3:
        return "Zen3";
    case cpuinfo_uarch_geode:
        return "Geode";
    case cpuinfo_uarch_bobcat:
        return "Bobcat";
    case cpuinfo_uarch_jaguar:
        return "Jaguar";
    case cpuinfo_uarch_puma:
        return "Puma";
    // The three oldest ARM entries are written in capitals with the number attached, unlike the
    // hyphenated Cortex names that follow.
    case cpuinfo_uarch_arm7:
        return "ARM7";
    case cpuinfo_uarch_arm9:
        return "ARM9";
    case cpuinfo_uarch_arm11:
        return "ARM11";
    // In the Cortex names the underscore becomes a hyphen and the letter a capital: cortex_a5
    // gives "Cortex-A5".
    case cpuinfo_uarch_cortex_a5:
        return "Cortex-A5";
    case cpuinfo_uarch_cortex_a7:
        return "Cortex-A7";
    case cpuinfo_uarch_cortex_a8:
        return "Cortex-A8";
    case cpuinfo_uarch_cortex_a9:
        return "Cortex-A9";
    case cpuinfo_uarch_cortex_a12:
        return "Cortex-A12";
    case cpuinfo_uarch_cortex_a15:
        return "Cortex-A15";
    case cpuinfo_uarch_cortex_a17:
        return "Cortex-A17";
    case cpuinfo_uarch_cortex_a32:
        return "Cortex-A32";
    case cpuinfo_uarch_cortex_a35:
        return "Cortex-A35";
    case cpuinfo_uarch_cortex_a53:
        return "Cortex-A53";
    // Kept apart from the plain A55 because cpuinfo has a separate enumerator for it; the R0
    // suffix is what lets a reader see the difference.
    case cpuinfo_uarch_cortex_a55r0:
        return "Cortex-A55R0";
    case cpuinfo_uarch_cortex_a55:
        return "Cortex-A55";
    case cpuinfo_uarch_cortex_a57:
        return "Cortex-A57";
    case cpuinfo_uarch_cortex_a65:
        return "Cortex-A65";
    case cpuinfo_uarch_cortex_a72:
        return "Cortex-A72";
    case cpuinfo_uarch_cortex_a73:
        return "Cortex-A73";
    case cpuinfo_uarch_cortex_a75:
        return "Cortex-A75";
    case cpuinfo_uarch_cortex_a76:
        return "Cortex-A76";
    case cpuinfo_uarch_cortex_a77:
        return "Cortex-A77";
    case cpuinfo_uarch_cortex_a78:
        return "Cortex-A78";
    // The Neoverse names use a space where the Cortex names use a hyphen: neoverse_n1 gives
    // "Neoverse N1".
    case cpuinfo_uarch_neoverse_n1:
        return "Neoverse N1";
    case cpuinfo_uarch_neoverse_e1:
        return "Neoverse E1";
    case cpuinfo_uarch_neoverse_v1:
        return "Neoverse V1";
    case cpuinfo_uarch_neoverse_n2:
        return "Neoverse N2";
    // Returns to the hyphen of the Cortex names. The order of the cases has no effect on the
    // result.
    case cpuinfo_uarch_cortex_x1:
        return "Cortex-X1";
    case cpuinfo_uarch_scorpion:
        return "Scorpion";
    case cpuinfo_uarch_krait:
        return "Krait";
    case cpuinfo_uarch_kryo:
        return "Kryo";
    case cpuinfo_uarch_falkor:
        return "Falkor";
    case cpuinfo_uarch_saphira:
        return "Saphira";
    case cpuinfo_uarch_denver:
        return "Denver";
    case cpuinfo_uarch_denver2:
        return "Denver2";
    case cpuinfo_uarch_carmel:
        return "Carmel";
    case cpuinfo_uarch_exynos_m1:
        return "Exynos M1";
    case cpuinfo_uarch_exynos_m2:
        return "Exynos M2";
    case cpuinfo_uarch_exynos_m3:
        return "Exynos M3";
    case cpuinfo_uarch_exynos_m4:
        return "Exynos M4";
    case cpuinfo_uarch_exynos_m5:
        return "Exynos M5";
    case cpuinfo_uarch_swift:
        return "Swift";
    case cpuinfo_uarch_cyclone:
        return "Cyclone";
    case cpuinfo_uarch_typhoon:
        return "Typhoon";
    case cpuinfo_uarch_twister:
        return "Twister";
    case cpuinfo_uarch_hurricane:
        return "Hurricane";
    // From here to Icestorm the names come in pairs, the large and the small core of one chip. A
    // single machine can therefore give two names, depending on which core is asked about.
    case cpuinfo_uarch_monsoon:
        return "Monsoon";
    case cpuinfo_uarch_mistral:
        return "Mistral";
    case cpuinfo_uarch_vortex:
        return "Vortex";
    case cpuinfo_uarch_tempest:
        return "Tempest";
    case cpuinfo_uarch_lightning:
        return "Lightning";
    case cpuinfo_uarch_thunder:
        return "Thunder";
    case cpuinfo_uarch_firestorm:
        return "Firestorm";
    case cpuinfo_uarch_icestorm:
        return "Icestorm";
    // Only the first letter is raised here and in Thunderx2, Pj4 and Xgene; the rest is as in the
    // enumerator.
    case cpuinfo_uarch_thunderx:
        return "Thunderx";
    case cpuinfo_uarch_thunderx2:
        return "Thunderx2";
    case cpuinfo_uarch_pj4:
        return "Pj4";
    // The part after the underscore is a model number, set off by a space and with its letter in
    // capitals.
    case cpuinfo_uarch_brahma_b15:
        return "Brahma B15";
    case cpuinfo_uarch_brahma_b53:
        return "Brahma B53";
    case cpuinfo_uarch_xgene:
        return "Xgene";
    // Has its own entry although the design is closely related to Zen, so a test for "Zen" by name
    // does not match it.
    case cpuinfo_uarch_dhyana:
        return "Dhyana";
    case cpuinfo_uarch_taishan_v110:
        return "Taishan V110";
    }
    // An unlisted value gives null, not "Unknown", so a caller can fall back to printing the
    // number.
    return nullptr;
#endif
}

}  // namespace orv::host
