/*
 * Embeds the built-in game list as one compile-time JSON text and exposes it through a single
 * accessor that returns a read-only view of it. The compiler joins the adjacent raw literals of
 * kGameList into one null-terminated char array in static storage. The text therefore exists
 * before any code runs, and no call order or setup is needed. builtin_game_list wraps that array
 * without copying or allocating, so callers receive raw bytes rather than parsed objects. Entries
 * that name a "parent" carry only their sections, with no controls, outputs or sound parts of
 * their own.
 */
#include "games/builtin_games.h"

namespace vesk {

namespace {

// The game list as it is written to <system>/vesk/vesk-games.json: tab-indented
// ASCII JSON with LF line ends, one key per line. Adjacent raw literals make one
// string; each piece after the first is one entry of "roms", in lookup order.
//
// Files carry no "crc" key and the Hikaru games no "mie_eeprom" image: the
// checksums and the settings blocks are data of the original dumps, which the
// list does not hold, so a file is taken by its name and size alone.
constexpr char kGameList[] =
    R"json({
	"version": 2,
	"roms": [
)json"
    // bootrom
    R"json(		{
			"name": "bootrom",
			"title": "Hikaru BIOS",
			"mach": "hikaru",
			"sections": [
				{
					"name": "mie",
					"type": "alternative",
					"data": [
						{
							"name": "315-6146.bin",
							"size": 2048,
							"set": "mie"
						}
					]
				},
				{
					"name": "bootrom",
					"type": "alternative",
					"data": [
						{
							"name": "hikaru_0.96.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.92.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.84.bin",
							"size": 2097152,
							"set": "hikaru"
						}
					]
				}
			]
		},
)json"
    // airtrix
    R"json(		{
			"name": "airtrix",
			"title": "Air Trix",
			"mach": "hikaru",
			"rom_board": {
				"eprom_mb": 4
			},
			"controls": [
				{
					"name": "START",
					"id": "start",
					"switch": "1P START",
					"role": "start"
				},
				{
					"name": "LEFT",
					"id": "left",
					"switch": "1P PUSH1",
					"role": "left",
					"keys": ["X"]
				},
				{
					"name": "RIGHT",
					"id": "right",
					"switch": "1P PUSH2",
					"role": "right",
					"keys": ["C"]
				},
				{
					"name": "UP",
					"id": "up",
					"switch": "1P UP",
					"role": "button5",
					"keys": ["Up"]
				},
				{
					"name": "DOWN",
					"id": "down",
					"switch": "1P DOWN",
					"role": "button6",
					"keys": ["Down"]
				},
				{
					"name": "YAW",
					"id": "yaw",
					"analog": 0,
					"low": "left",
					"role": "stick_x"
				},
				{
					"name": "ROLL",
					"id": "roll",
					"analog": 1,
					"low": "left",
					"role": "stick2_x"
				}
			],
			"outputs": [
				{
					"name": "LOCK MECHA.",
					"id": "lock_mecha",
					"output": 1,
					"role": "lock"
				},
				{
					"name": "LEFT LOWER LAMP",
					"id": "left_lower_lamp",
					"output": 2,
					"role": "lamp"
				},
				{
					"name": "START LAMP",
					"id": "start_lamp",
					"output": 3,
					"role": "lamp"
				},
				{
					"name": "LEFT UPPER LAMP",
					"id": "left_upper_lamp",
					"output": 4,
					"role": "lamp"
				},
				{
					"name": "RIGHT UPPER LAMP",
					"id": "right_upper_lamp",
					"output": 5,
					"role": "lamp"
				},
				{
					"name": "RIGHT LOWER LAMP",
					"id": "right_lower_lamp",
					"output": 6,
					"role": "lamp"
				}
			],
			"sound_parts": [
				{
					"part": "speaker",
					"at": "front_left",
					"board": "main"
				},
				{
					"part": "speaker",
					"at": "front_right",
					"board": "main"
				},
				{
					"part": "woofer",
					"at": "base",
					"board": "main"
				}
			],
			"sections": [
				{
					"name": "mie",
					"type": "alternative",
					"data": [
						{
							"name": "315-6146.bin",
							"size": 2048,
							"set": "mie"
						}
					]
				},
				{
					"name": "io_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "315-6215.bin",
							"size": 16384,
							"set": "jvs13551"
						}
					]
				},
				{
					"name": "eeprom",
					"type": "alternative",
					"data": [
						{
							"name": "93c46.ic115",
							"size": 128,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "bootrom",
					"type": "alternative",
					"data": [
						{
							"name": "hikaru_0.96.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.92.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.84.bin",
							"size": 2097152,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "eprom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "epr23601a.ic29",
							"size": 4194304
						},
						{
							"name": "epr23602a.ic30",
							"size": 4194304
						}
					]
				},
				{
					"name": "maskrom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "mpr-23573.ic37",
							"size": 16777216
						},
						{
							"name": "mpr-23577.ic38",
							"size": 16777216
						},
						{
							"name": "mpr-23574.ic41",
							"size": 16777216
						},
						{
							"name": "mpr-23578.ic42",
							"size": 16777216
						},
						{
							"name": "mpr-23575.ic45",
							"size": 16777216
						},
						{
							"name": "mpr-23579.ic46",
							"size": 16777216
						},
						{
							"name": "mpr-23576.ic49",
							"size": 16777216
						},
						{
							"name": "mpr-23580.ic50",
							"size": 16777216
						}
					]
				}
			]
		},
)json"
    // airtrixo
    R"json(		{
			"name": "airtrixo",
			"title": "Air Trix (original)",
			"mach": "hikaru",
			"parent": "airtrix",
			"sections": [
				{
					"name": "mie",
					"type": "alternative",
					"data": [
						{
							"name": "315-6146.bin",
							"size": 2048,
							"set": "mie"
						}
					]
				},
				{
					"name": "io_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "315-6215.bin",
							"size": 16384,
							"set": "jvs13551"
						}
					]
				},
				{
					"name": "eeprom",
					"type": "alternative",
					"data": [
						{
							"name": "93c46.ic115",
							"size": 128,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "bootrom",
					"type": "alternative",
					"data": [
						{
							"name": "hikaru_0.96.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.92.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.84.bin",
							"size": 2097152,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "eprom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "epr-23601.ic29",
							"size": 4194304
						},
						{
							"name": "epr-23602.ic30",
							"size": 4194304
						}
					]
				},
				{
					"name": "maskrom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "mpr-23573.ic37",
							"size": 16777216,
							"set": "airtrix"
						},
						{
							"name": "mpr-23577.ic38",
							"size": 16777216,
							"set": "airtrix"
						},
						{
							"name": "mpr-23574.ic41",
							"size": 16777216,
							"set": "airtrix"
						},
						{
							"name": "mpr-23578.ic42",
							"size": 16777216,
							"set": "airtrix"
						},
						{
							"name": "mpr-23575.ic45",
							"size": 16777216,
							"set": "airtrix"
						},
						{
							"name": "mpr-23579.ic46",
							"size": 16777216,
							"set": "airtrix"
						},
						{
							"name": "mpr-23576.ic49",
							"size": 16777216,
							"set": "airtrix"
						},
						{
							"name": "mpr-23580.ic50",
							"size": 16777216,
							"set": "airtrix"
						}
					]
				}
			]
		},
)json"
    // braveff
    R"json(		{
			"name": "braveff",
			"title": "Brave Firefighters",
			"mach": "hikaru",
			"rom_board": {
				"eprom_mb": 2
			},
			"controls": [
				{
					"name": "1P WATER",
					"id": "1p_water",
					"switch": "1P PUSH1",
					"role": "button1",
					"pad": ["righttrigger"]
				},
				{
					"name": "1P FOG",
					"id": "1p_fog",
					"switch": "1P PUSH3",
					"role": "button2",
					"pad": ["lefttrigger"]
				},
				{
					"name": "1P START",
					"id": "1p_start",
					"switch": "1P START",
					"role": "start"
				},
				{
					"name": "1P X AXIS",
					"id": "1p_sight_x",
					"analog": 0,
					"low": "left",
					"role": "gun_x"
				},
				{
					"name": "1P Y AXIS",
					"id": "1p_sight_y",
					"analog": 1,
					"low": "up",
					"role": "gun_y"
				},
				{
					"name": "1P OUT OF SCREEN",
					"id": "1p_out_of_screen",
					"switch": "1P PUSH2",
					"role": "gun_offscreen"
				},
				{
					"name": "2P WATER",
					"id": "2p_water",
					"switch": "2P PUSH1",
					"role": "button1",
					"player": 2,
					"pad": ["righttrigger"]
				},
				{
					"name": "2P FOG",
					"id": "2p_fog",
					"switch": "2P PUSH3",
					"role": "button2",
					"player": 2,
					"pad": ["lefttrigger"]
				},
				{
					"name": "2P START",
					"id": "2p_start",
					"switch": "2P START",
					"role": "start",
					"player": 2
				},
				{
					"name": "2P X AXIS",
					"id": "2p_sight_x",
					"analog": 2,
					"low": "left",
					"role": "gun_x",
					"player": 2
				},
				{
					"name": "2P Y AXIS",
					"id": "2p_sight_y",
					"analog": 3,
					"low": "up",
					"role": "gun_y",
					"player": 2
				},
				{
					"name": "2P OUT OF SCREEN",
					"id": "2p_out_of_screen",
					"switch": "2P PUSH2",
					"role": "gun_offscreen",
					"player": 2
				}
			],
			"outputs": [
				{
					"name": "1P START LAMP",
					"id": "1p_start_lamp",
					"output": 1,
					"role": "lamp"
				},
				{
					"name": "1P NOZZLE VIBRATION",
					"id": "1p_nozzle_vibration",
					"output": 2,
					"role": "rumble"
				},
				{
					"name": "LEFT REVOLVING LIGHT",
					"id": "left_revolving_light",
					"output": 3,
					"role": "lamp"
				},
				{
					"name": "2P START LAMP",
					"id": "2p_start_lamp",
					"output": 4,
					"role": "lamp",
					"player": 2
				},
				{
					"name": "2P NOZZLE VIBRATION",
					"id": "2p_nozzle_vibration",
					"output": 5,
					"role": "rumble",
					"player": 2
				},
				{
					"name": "RIGHT REVOLVING LIGHT",
					"id": "right_revolving_light",
					"output": 6,
					"role": "lamp"
				}
			],
			"sections": [
				{
					"name": "mie",
					"type": "alternative",
					"data": [
						{
							"name": "315-6146.bin",
							"size": 2048,
							"set": "mie"
						}
					]
				},
				{
					"name": "io_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "315-6215.bin",
							"size": 16384,
							"set": "jvs13551"
						}
					]
				},
				{
					"name": "eeprom",
					"type": "alternative",
					"data": [
						{
							"name": "93c46.ic115",
							"size": 128,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "bootrom",
					"type": "alternative",
					"data": [
						{
							"name": "hikaru_0.96.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.92.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.84.bin",
							"size": 2097152,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "eprom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "epr-21994.ic29",
							"size": 2097152
						},
						{
							"name": "epr-21995.ic30",
							"size": 2097152
						},
						{
							"name": "epr-21996.ic31",
							"size": 2097152
						},
						{
							"name": "epr-21997.ic32",
							"size": 2097152
						},
						{
							"name": "epr-21998.ic33",
							"size": 2097152
						},
						{
							"name": "epr-21999.ic34",
							"size": 2097152
						}
					]
				},
				{
					"name": "maskrom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "mpr-22000.ic37",
							"size": 8388608
						},
						{
							"name": "mpr-22001.ic38",
							"size": 8388608
						},
						{
							"name": "mpr-22002.ic39",
							"size": 8388608
						},
						{
							"name": "mpr-22003.ic40",
							"size": 8388608
						},
						{
							"name": "mpr-22004.ic41",
							"size": 8388608
						},
						{
							"name": "mpr-22005.ic42",
							"size": 8388608
						},
						{
							"name": "mpr-22006.ic43",
							"size": 8388608
						},
						{
							"name": "mpr-22007.ic44",
							"size": 8388608
						},
						{
							"name": "mpr-22008.ic45",
							"size": 8388608
						},
						{
							"name": "mpr-22009.ic46",
							"size": 8388608
						},
						{
							"name": "mpr-22010.ic47",
							"size": 8388608
						},
						{
							"name": "mpr-22011.ic48",
							"size": 8388608
						},
						{
							"name": "mpr-22012.ic49",
							"size": 8388608
						},
						{
							"name": "mpr-22013.ic50",
							"size": 8388608
						},
						{
							"name": "mpr-22014.ic51",
							"size": 8388608
						},
						{
							"name": "mpr-22015.ic52",
							"size": 8388608
						},
						{
							"name": "mpr-22016.ic53s",
							"size": 8388608
						},
						{
							"name": "mpr-22017.ic54s",
							"size": 8388608
						},
						{
							"name": "mpr-22018.ic55s",
							"size": 8388608
						},
						{
							"name": "mpr-22019.ic56s",
							"size": 8388608
						},
						{
							"name": "mpr-22020.ic57s",
							"size": 8388608
						},
						{
							"name": "mpr-22021.ic58s",
							"size": 8388608
						},
						{
							"name": "mpr-22022.ic59s",
							"size": 8388608
						},
						{
							"name": "mpr-22023.ic60s",
							"size": 8388608
						}
					]
				}
			]
		},
)json"
    // pharrier
    R"json(		{
			"name": "pharrier",
			"title": "Planet Harriers",
			"mach": "hikaru",
			"seated": true,
			"option_speakers": true,
			"link": {
				"cabinets": 2
			},
			"rom_board": {
				"eprom_mb": 4
			},
			"controls": [
				{
					"name": "BULLET",
					"id": "bullet",
					"switch": "1P PUSH1",
					"role": "button1",
					"pad": ["righttrigger"]
				},
				{
					"name": "MISSILE",
					"id": "missile",
					"switch": "1P PUSH2",
					"role": "button2",
					"pad": ["lefttrigger"]
				},
				{
					"name": "BOMB",
					"id": "bomb",
					"switch": "1P PUSH3",
					"role": "button3",
					"pad": ["a"]
				},
				{
					"name": "VR L",
					"id": "vr_l",
					"switch": "1P LEFT",
					"role": "button5"
				},
				{
					"name": "VR R",
					"id": "vr_r",
					"switch": "1P RIGHT",
					"role": "button6"
				},
				{
					"name": "START",
					"id": "start",
					"switch": "1P START",
					"role": "start"
				},
				{
					"name": "STICK H",
					"id": "stick_h",
					"analog": 1,
					"low": "left",
					"role": "stick_x"
				},
				{
					"name": "STICK V",
					"id": "stick_v",
					"analog": 0,
					"low": "down",
					"role": "stick_y",
					"invertible": true
				}
			],
			"outputs": [
				{
					"name": "START",
					"id": "start_lamp",
					"output": 1,
					"role": "lamp"
				},
				{
					"name": "VR R",
					"id": "vr_r_lamp",
					"output": 2,
					"role": "lamp"
				},
				{
					"name": "VR L",
					"id": "vr_l_lamp",
					"output": 3,
					"role": "lamp"
				},
				{
					"name": "BOMB",
					"id": "bomb_lamp",
					"output": 5,
					"role": "lamp"
				},
				{
					"name": "BILLBOARD",
					"id": "billboard",
					"output": 6,
					"role": "lamp"
				}
			],
			"sound_parts": [
				{
					"part": "speaker",
					"at": "front_left",
					"board": "main"
				},
				{
					"part": "speaker",
					"at": "front_right",
					"board": "main"
				},
				{
					"part": "woofer",
					"at": "base",
					"board": "main"
				},
				{
					"part": "speaker",
					"at": "seat_left",
					"board": "option"
				},
				{
					"part": "speaker",
					"at": "seat_right",
					"board": "option"
				}
			],
			"sections": [
				{
					"name": "mie",
					"type": "alternative",
					"data": [
						{
							"name": "315-6146.bin",
							"size": 2048,
							"set": "mie"
						}
					]
				},
				{
					"name": "io_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "315-6215.bin",
							"size": 16384,
							"set": "jvs13551"
						}
					]
				},
				{
					"name": "eeprom",
					"type": "alternative",
					"data": [
						{
							"name": "93c46.ic115",
							"size": 128,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "bootrom",
					"type": "alternative",
					"data": [
						{
							"name": "hikaru_0.96.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.92.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.84.bin",
							"size": 2097152,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "eprom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "epr23565a.ic29",
							"size": 4194304
						},
						{
							"name": "epr23566a.ic30",
							"size": 4194304
						},
						{
							"name": "epr23567.ic31",
							"size": 4194304
						},
						{
							"name": "epr23568.ic32",
							"size": 4194304
						},
						{
							"name": "epr23569.ic33",
							"size": 4194304
						},
						{
							"name": "epr23570.ic34",
							"size": 4194304
						},
						{
							"name": "epr23571.ic35",
							"size": 4194304
						},
						{
							"name": "epr23572.ic36",
							"size": 4194304
						}
					]
				},
				{
					"name": "maskrom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "mpr-23549.ic37",
							"size": 16777216
						},
						{
							"name": "mpr-23553.ic38",
							"size": 16777216
						},
						{
							"name": "mpr-23550.ic41",
							"size": 16777216
						},
						{
							"name": "mpr-23554.ic42",
							"size": 16777216
						},
						{
							"name": "mpr-23551.ic45",
							"size": 16777216
						},
						{
							"name": "mpr-23555.ic46",
							"size": 16777216
						},
						{
							"name": "mpr-23552.ic49",
							"size": 16777216
						},
						{
							"name": "mpr-23556.ic50",
							"size": 16777216
						},
						{
							"name": "mpr-23557.ic53",
							"size": 16777216
						},
						{
							"name": "mpr-23561.ic54",
							"size": 16777216
						},
						{
							"name": "mpr-23558.ic57",
							"size": 16777216
						},
						{
							"name": "mpr-23562.ic58",
							"size": 16777216
						},
						{
							"name": "mpr-23559.ic61",
							"size": 16777216
						},
						{
							"name": "mpr-23563.ic62",
							"size": 16777216
						},
						{
							"name": "mpr-23560.ic65",
							"size": 16777216
						},
						{
							"name": "mpr-23564.ic66",
							"size": 16777216
						}
					]
				}
			]
		},
)json"
    // swracer
    R"json(		{
			"name": "swracer",
			"title": "Star Wars Racer Arcade",
			"mach": "hikaru",
			"seated": true,
			"option_vibration": true,
			"option_level": -13,
			"link": {
				"cabinets": 4,
				"seat": {
					"in": "backup",
					"byte": "0007",
					"bits": 2
				}
			},
			"rom_board": {
				"eprom_mb": 4
			},
			"controls": [
				{
					"name": "BOOST",
					"id": "boost",
					"switch": "1P PUSH1",
					"role": "button6",
					"pad": ["a"]
				},
				{
					"name": "BRAKE",
					"id": "brake",
					"switch": "1P PUSH2",
					"role": "button5",
					"pad": ["righttrigger"]
				},
				{
					"name": "LEFT BUTTON",
					"id": "left_button",
					"switch": "1P RIGHT",
					"role": "left"
				},
				{
					"name": "RIGHT BUTTON",
					"id": "right_button",
					"switch": "1P LEFT",
					"role": "right"
				},
				{
					"name": "START",
					"id": "start",
					"switch": "1P START",
					"role": "start"
				},
				{
					"name": "LEFT LEVER",
					"id": "left_lever",
					"analog": 0,
					"low": "up",
					"role": "stick_y"
				},
				{
					"name": "RIGHT LEVER",
					"id": "right_lever",
					"analog": 1,
					"low": "down",
					"role": "stick2_y"
				}
			],
			"outputs": [
				{
					"name": "START LAMP",
					"id": "start_lamp",
					"output": 1,
					"role": "lamp"
				},
				{
					"name": "BOOST LAMP",
					"id": "boost_lamp",
					"output": 4,
					"role": "lamp"
				},
				{
					"name": "BOOST LOCK",
					"id": "boost_lock",
					"output": 5,
					"role": "lock"
				}
			],
			"cabinets": [
				{
					"id": "minideluxe",
					"name": "Mini Deluxe"
				}
			],
			"sound_parts": [
				{
					"part": "speaker",
					"at": "front_left",
					"board": "main"
				},
				{
					"part": "speaker",
					"at": "front_right",
					"board": "main"
				},
				{
					"part": "woofer",
					"at": "base",
					"board": "main",
					"cabinet": "standard"
				},
				{
					"part": "shaker",
					"at": "panel",
					"board": "option",
					"cabinet": "standard"
				},
				{
					"part": "woofer",
					"at": "seat",
					"board": "main",
					"cabinet": "minideluxe"
				},
				{
					"part": "shaker",
					"at": "seat",
					"board": "main",
					"cabinet": "minideluxe"
				},
				{
					"part": "unwired",
					"board": "option",
					"cabinet": "minideluxe"
				}
			],
			"sections": [
				{
					"name": "mie",
					"type": "alternative",
					"data": [
						{
							"name": "315-6146.bin",
							"size": 2048,
							"set": "mie"
						}
					]
				},
				{
					"name": "io_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "315-6215.bin",
							"size": 16384,
							"set": "jvs13551"
						}
					]
				},
				{
					"name": "eeprom",
					"type": "alternative",
					"data": [
						{
							"name": "93c46.ic115",
							"size": 128,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "bootrom",
					"type": "alternative",
					"data": [
						{
							"name": "hikaru_0.96.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.92.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.84.bin",
							"size": 2097152,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "eprom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "epr-23174.ic29",
							"size": 4194304
						},
						{
							"name": "epr-23175.ic30",
							"size": 4194304
						},
						{
							"name": "epr-23176.ic31",
							"size": 4194304
						},
						{
							"name": "epr-23177.ic32",
							"size": 4194304
						}
					]
				},
				{
					"name": "maskrom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "mpr-23086.ic37",
							"size": 8388608
						},
						{
							"name": "mpr-23087.ic38",
							"size": 8388608
						},
						{
							"name": "mpr-23088.ic39",
							"size": 8388608
						},
						{
							"name": "mpr-23089.ic40",
							"size": 8388608
						},
						{
							"name": "mpr-23090.ic41",
							"size": 8388608
						},
						{
							"name": "mpr-23091.ic42",
							"size": 8388608
						},
						{
							"name": "mpr-23092.ic43",
							"size": 8388608
						},
						{
							"name": "mpr-23093.ic44",
							"size": 8388608
						},
						{
							"name": "mpr-23094.ic45",
							"size": 8388608
						},
						{
							"name": "mpr-23095.ic46",
							"size": 8388608
						},
						{
							"name": "mpr-23096.ic47",
							"size": 8388608
						},
						{
							"name": "mpr-23097.ic48",
							"size": 8388608
						},
						{
							"name": "mpr-23098.ic49",
							"size": 8388608
						},
						{
							"name": "mpr-23099.ic50",
							"size": 8388608
						},
						{
							"name": "mpr-23100.ic51",
							"size": 8388608
						},
						{
							"name": "mpr-23101.ic52",
							"size": 8388608
						},
						{
							"name": "mpr-23102.ic53s",
							"size": 8388608
						},
						{
							"name": "mpr-23103.ic54s",
							"size": 8388608
						},
						{
							"name": "mpr-23104.ic55s",
							"size": 8388608
						},
						{
							"name": "mpr-23105.ic56s",
							"size": 8388608
						},
						{
							"name": "mpr-23106.ic57s",
							"size": 8388608
						},
						{
							"name": "mpr-23107.ic58s",
							"size": 8388608
						},
						{
							"name": "mpr-23108.ic59s",
							"size": 8388608
						},
						{
							"name": "mpr-23109.ic60s",
							"size": 8388608
						},
						{
							"name": "mpr-23110.ic61s",
							"size": 8388608
						},
						{
							"name": "mpr-23111.ic62s",
							"size": 8388608
						},
						{
							"name": "mpr-23112.ic63s",
							"size": 8388608
						},
						{
							"name": "mpr-23113.ic64s",
							"size": 8388608
						},
						{
							"name": "mpr-23114.ic65s",
							"size": 8388608
						},
						{
							"name": "mpr-23115.ic66s",
							"size": 8388608
						},
						{
							"name": "mpr-23116.ic67s",
							"size": 8388608
						},
						{
							"name": "mpr-23117.ic68s",
							"size": 8388608
						}
					]
				}
			]
		},
)json"
    // sgnascar
    R"json(		{
			"name": "sgnascar",
			"title": "NASCAR Arcade",
			"mach": "hikaru",
			"io": "837-13741",
			"seated": true,
			"option_speakers": true,
			"option_level": -12,
			"drive_board": {
				"first_output": 15
			},
			"link": {
				"cabinets": 8,
				"seat": {
					"in": "backup",
					"byte": "14E3",
					"shift": 2,
					"bits": 4,
					"first": 1
				}
			},
			"rom_board": {
				"eprom_mb": 4
			},
			"controls": [
				{
					"name": "STEERING WHEEL",
					"id": "steering_wheel",
					"analog": 0,
					"low": "left",
					"role": "steer"
				},
				{
					"name": "GAS PEDAL",
					"id": "gas_pedal",
					"analog": 1,
					"low": "released",
					"role": "accel"
				},
				{
					"name": "BRAKE PEDAL",
					"id": "brake_pedal",
					"analog": 2,
					"low": "released",
					"role": "brake"
				},
				{
					"name": "GEAR POSITION",
					"id": "gear",
					"positions": [
						{
							"name": "N",
							"switches": []
						},
						{
							"name": "1",
							"switches": ["2P LEFT", "2P UP"]
						},
						{
							"name": "2",
							"switches": ["2P LEFT", "2P DOWN"]
						},
						{
							"name": "3",
							"switches": ["2P UP"]
						},
						{
							"name": "4",
							"switches": ["2P DOWN"]
						}
					],
					"role": "gear"
				},
				{
					"name": "START BUTTON",
					"id": "start",
					"switch": "1P START",
					"role": "start"
				},
				{
					"name": "VIEW CHANGE BUTTON",
					"id": "view_change",
					"switch": "1P DOWN",
					"role": "button4"
				}
			],
			"outputs": [
				{
					"name": "BASS SHAKER MUTE",
					"id": "bass_shaker_mute",
					"output": 14,
					"role": "mute"
				}
			],
			"cabinets": [
				{
					"id": "deluxe",
					"name": "Deluxe",
					"grounded": ["1P PUSH1"],
					"controls": {
						"steering_wheel": {
							"low": "right"
						},
						"view_change": {
							"switch": "1P UP"
						}
					}
				}
			],
			"sound_parts": [
				{
					"part": "speaker",
					"at": "front_left",
					"board": "main"
				},
				{
					"part": "speaker",
					"at": "front_right",
					"board": "main"
				},
				{
					"part": "speaker",
					"at": "seat_left",
					"board": "option"
				},
				{
					"part": "speaker",
					"at": "seat_right",
					"board": "option"
				},
				{
					"part": "shaker",
					"at": "panel",
					"board": "option",
					"cabinet": "deluxe"
				},
				{
					"part": "shaker",
					"at": "seat",
					"board": "option",
					"cabinet": "deluxe"
				}
			],
			"sections": [
				{
					"name": "mie",
					"type": "alternative",
					"data": [
						{
							"name": "315-6146.bin",
							"size": 2048,
							"set": "mie"
						}
					]
				},
				{
					"name": "io_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "epr-21868.ic7",
							"size": 65536,
							"set": "18wheelr"
						}
					]
				},
				{
					"name": "drive_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "epr-20512.bin",
							"size": 65536,
							"set": "srally2"
						}
					]
				},
				{
					"name": "eeprom",
					"type": "alternative",
					"data": [
						{
							"name": "93c46.ic115",
							"size": 128,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "bootrom",
					"type": "alternative",
					"data": [
						{
							"name": "hikaru_0.96.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.92.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.84.bin",
							"size": 2097152,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "eprom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "epr-23485a.ic35",
							"size": 4194304
						},
						{
							"name": "epr-23486a.ic36",
							"size": 4194304
						}
					]
				},
				{
					"name": "maskrom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "mpr-23469.ic19",
							"size": 16777216
						},
						{
							"name": "mpr-23473.ic20",
							"size": 16777216
						},
						{
							"name": "mpr-23470.ic21",
							"size": 16777216
						},
						{
							"name": "mpr-23474.ic22",
							"size": 16777216
						},
						{
							"name": "mpr-23471.ic23",
							"size": 16777216
						},
						{
							"name": "mpr-23475.ic24",
							"size": 16777216
						},
						{
							"name": "mpr-23472.ic25",
							"size": 16777216
						},
						{
							"name": "mpr-23476.ic26",
							"size": 16777216
						},
						{
							"name": "mpr-23477.ic27",
							"size": 16777216
						},
						{
							"name": "mpr-23481.ic28",
							"size": 16777216
						},
						{
							"name": "mpr-23478.ic29",
							"size": 16777216
						},
						{
							"name": "mpr-23482.ic30",
							"size": 16777216
						},
						{
							"name": "mpr-23479.ic31",
							"size": 16777216
						},
						{
							"name": "mpr-23483.ic32",
							"size": 16777216
						},
						{
							"name": "mpr-23480.ic33",
							"size": 16777216
						},
						{
							"name": "mpr-23484.ic34",
							"size": 16777216
						}
					]
				}
			]
		},
)json"
    // sgnascaro
    R"json(		{
			"name": "sgnascaro",
			"title": "NASCAR Arcade (original)",
			"mach": "hikaru",
			"parent": "sgnascar",
			"sections": [
				{
					"name": "mie",
					"type": "alternative",
					"data": [
						{
							"name": "315-6146.bin",
							"size": 2048,
							"set": "mie"
						}
					]
				},
				{
					"name": "io_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "epr-21868.ic7",
							"size": 65536,
							"set": "18wheelr"
						}
					]
				},
				{
					"name": "drive_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "epr-20512.bin",
							"size": 65536,
							"set": "srally2"
						}
					]
				},
				{
					"name": "eeprom",
					"type": "alternative",
					"data": [
						{
							"name": "93c46.ic115",
							"size": 128,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "bootrom",
					"type": "alternative",
					"data": [
						{
							"name": "hikaru_0.96.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.92.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.84.bin",
							"size": 2097152,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "eprom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "epr-23485.ic35",
							"size": 4194304
						},
						{
							"name": "epr-23486.ic36",
							"size": 4194304
						}
					]
				},
				{
					"name": "maskrom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "mpr-23469.ic19",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23473.ic20",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23470.ic21",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23474.ic22",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23471.ic23",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23475.ic24",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23472.ic25",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23476.ic26",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23477.ic27",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23481.ic28",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23478.ic29",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23482.ic30",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23479.ic31",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23483.ic32",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23480.ic33",
							"size": 16777216,
							"set": "sgnascar"
						},
						{
							"name": "mpr-23484.ic34",
							"size": 16777216,
							"set": "sgnascar"
						}
					]
				}
			]
		},
)json"
    // von4
    R"json(		{
			"name": "von4",
			"title": "Virtual-On",
			"mach": "hikaru",
			"card_reader": "CRP-1231BR-10",
			"link": {
				"cabinets": 4,
				"seat": {
					"in": "mie",
					"byte": "001E",
					"letter": true
				}
			},
			"rom_board": {
				"eprom_mb": 4
			},
			"controls": [
				{
					"name": "LEFT-LEVER UP",
					"id": "left_lever_up",
					"switch": "1P UP",
					"role": "stick_up",
					"keys": ["E"]
				},
				{
					"name": "LEFT-LEVER DOWN",
					"id": "left_lever_down",
					"switch": "1P DOWN",
					"role": "stick_down",
					"keys": ["D"]
				},
				{
					"name": "LEFT-LEVER LEFT",
					"id": "left_lever_left",
					"switch": "1P LEFT",
					"role": "stick_left",
					"keys": ["S"]
				},
				{
					"name": "LEFT-LEVER RIGHT",
					"id": "left_lever_right",
					"switch": "1P RIGHT",
					"role": "stick_right",
					"keys": ["F"]
				},
				{
					"name": "LEFT-LEVER TRIGGER",
					"id": "left_trigger",
					"switch": "1P PUSH1",
					"role": "button7",
					"keys": ["Left Ctrl"]
				},
				{
					"name": "LEFT-LEVER TURBO",
					"id": "left_turbo",
					"switch": "1P PUSH2",
					"role": "button5",
					"keys": ["Left Alt"]
				},
				{
					"name": "RIGHT-LEVER UP",
					"id": "right_lever_up",
					"switch": "2P UP",
					"role": "stick2_up",
					"keys": ["I"]
				},
				{
					"name": "RIGHT-LEVER DOWN",
					"id": "right_lever_down",
					"switch": "2P DOWN",
					"role": "stick2_down",
					"keys": ["K"]
				},
				{
					"name": "RIGHT-LEVER LEFT",
					"id": "right_lever_left",
					"switch": "2P LEFT",
					"role": "stick2_left",
					"keys": ["J"]
				},
				{
					"name": "RIGHT-LEVER RIGHT",
					"id": "right_lever_right",
					"switch": "2P RIGHT",
					"role": "stick2_right",
					"keys": ["L"]
				},
				{
					"name": "RIGHT-LEVER TRIGGER",
					"id": "right_trigger",
					"switch": "2P PUSH1",
					"role": "button8",
					"keys": ["Space"]
				},
				{
					"name": "RIGHT-LEVER TURBO",
					"id": "right_turbo",
					"switch": "2P PUSH2",
					"role": "button6",
					"keys": ["Left Shift"]
				},
				{
					"name": "START",
					"id": "start",
					"switch": "1P START",
					"role": "start"
				},
				{
					"name": "P.I.B.",
					"id": "pib",
					"switch": "1P PUSH3",
					"role": "button4"
				}
			],
			"outputs": [
				{
					"name": "START LAMP",
					"id": "start_lamp",
					"output": 1,
					"role": "lamp"
				},
				{
					"name": "WINNER LAMP",
					"id": "winner_lamp",
					"output": 6,
					"role": "lamp"
				}
			],
			"sections": [
				{
					"name": "bootrom",
					"type": "alternative",
					"data": [
						{
							"name": "hikaru_0.96.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.92.bin",
							"size": 2097152,
							"set": "hikaru"
						},
						{
							"name": "hikaru_0.84.bin",
							"size": 2097152,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "mie",
					"type": "alternative",
					"data": [
						{
							"name": "315-6146.bin",
							"size": 2048,
							"set": "mie"
						}
					]
				},
				{
					"name": "io_rom",
					"type": "alternative",
					"optional": true,
					"data": [
						{
							"name": "315-6215.bin",
							"size": 16384,
							"set": "jvs13551"
						}
					]
				},
				{
					"name": "eeprom",
					"type": "alternative",
					"data": [
						{
							"name": "93c46.ic115",
							"size": 128,
							"set": "hikaru"
						}
					]
				},
				{
					"name": "eprom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "epr23766e.ic29",
							"size": 4194304
						},
						{
							"name": "epr23767e.ic30",
							"size": 4194304
						},
						{
							"name": "epr23768a.ic31",
							"size": 4194304
						},
						{
							"name": "epr23769a.ic32",
							"size": 4194304
						}
					]
				},
				{
					"name": "maskrom",
					"type": "interleave",
					"amnt": 2,
					"data": [
						{
							"name": "mpr-23750.ic37",
							"size": 16777216
						},
						{
							"name": "mpr-23751.ic38",
							"size": 16777216
						},
						{
							"name": "mpr-23752.ic41",
							"size": 16777216
						},
						{
							"name": "mpr-23753.ic42",
							"size": 16777216
						},
						{
							"name": "mpr-23754.ic45",
							"size": 16777216
						},
						{
							"name": "mpr-23755.ic46",
							"size": 16777216
						},
						{
							"name": "mpr-23756.ic49",
							"size": 16777216
						},
						{
							"name": "mpr-23757.ic50",
							"size": 16777216
						},
						{
							"name": "mpr-23758.ic53",
							"size": 16777216
						},
						{
							"name": "mpr-23759.ic54",
							"size": 16777216
						},
						{
							"name": "mpr-23760.ic57",
							"size": 16777216
						},
						{
							"name": "mpr-23761.ic58",
							"size": 16777216
						},
						{
							"name": "mpr-23762.ic61",
							"size": 16777216
						},
						{
							"name": "mpr-23763.ic62",
							"size": 16777216
						},
						{
							"name": "mpr-23764.ic65",
							"size": 16777216
						},
						{
							"name": "mpr-23765.ic66",
							"size": 16777216
						}
					]
				}
			]
		},
)json"
    // atvtrack
    R"json(		{
			"name": "atvtrack",
			"title": "ATV Track",
			"mach": "atvtrack",
			"seated": true,
			"woofer": true,
			"wheel_motor": true,
			"motion_platform": true,
			"link": {
				"cabinets": 2,
				"seat": {
					"in": "nand",
					"byte": "0017",
					"first": 1
				}
			},
			"grounded": ["1.6"],
			"controls": [
				{
					"name": "HANDLEBAR POSITION",
					"id": "handlebar",
					"analog": 0,
					"low": "left",
					"role": "steer",
					"span": [254, 2]
				},
				{
					"name": "THROTTLE",
					"id": "throttle",
					"analog": 1,
					"low": "released",
					"role": "accel",
					"span": [6, 230]
				},
				{
					"name": "LEFT BRAKE LEVER",
					"id": "left_brake",
					"switch": "1P PUSH1",
					"role": "button1",
					"keys": ["Z"],
					"pad": ["lefttrigger"],
					"wheel": "paddle_left",
					"port": "1.4"
				},
				{
					"name": "RIGHT BRAKE LEVER",
					"id": "right_brake",
					"switch": "1P PUSH2",
					"role": "button2",
					"keys": ["X"],
					"pad": ["rightshoulder"],
					"wheel": "paddle_right",
					"port": "1.5"
				},
				{
					"name": "START BUTTON",
					"id": "start",
					"switch": "1P START",
					"role": "start",
					"port": "1.7"
				},
				{
					"name": "VOLUME UP",
					"id": "volume_up",
					"switch": "1P PUSH5",
					"role": "button5",
					"keys": ["="],
					"pad": ["dpup"],
					"port": "0.0"
				},
				{
					"name": "VOLUME DOWN",
					"id": "volume_down",
					"switch": "1P PUSH6",
					"role": "button6",
					"keys": ["-"],
					"pad": ["dpdown"],
					"port": "0.2"
				}
			],
			"outputs": [
				{
					"name": "STOP LAMP",
					"id": "stop_lamp",
					"output": 5,
					"role": "lamp"
				},
				{
					"name": "COIN COUNTER",
					"id": "coin_counter",
					"output": 4,
					"role": "counter"
				},
				{
					"name": "PLATFORM LEFT",
					"id": "platform_left",
					"output": 19,
					"role": "rumble"
				},
				{
					"name": "PLATFORM RIGHT",
					"id": "platform_right",
					"output": 20,
					"role": "rumble"
				}
			],
			"cabinets": [
				{
					"id": "vibrator",
					"name": "Vibrator",
					"motion_platform": false,
					"grounded_analog": [2, 3],
					"nand_setting": {
						"byte": "0016",
						"value": 3,
						"standard": 2
					},
					"outputs": [
						{
							"name": "STOP LAMP",
							"id": "stop_lamp",
							"output": 5,
							"role": "lamp"
						},
						{
							"name": "COIN COUNTER",
							"id": "coin_counter",
							"output": 4,
							"role": "counter"
						},
						{
							"name": "SEAT MOTOR",
							"id": "seat_motor",
							"output": 19,
							"role": "rumble"
						}
					]
				}
			],
			"sound_parts": [
				{
					"part": "speaker",
					"at": "front_left",
					"channel": 3
				},
				{
					"part": "speaker",
					"at": "front_right",
					"channel": 2
				},
				{
					"part": "woofer",
					"at": "base",
					"channel": 1
				},
				{
					"part": "unwired",
					"channel": 0
				}
			],
			"sections": [
				{
					"name": "nand0",
					"type": "alternative",
					"data": [
						{
							"name": "15.bin",
							"size": 17301504
						}
					]
				},
				{
					"name": "nand1",
					"type": "alternative",
					"data": [
						{
							"name": "20.bin",
							"size": 17301504
						}
					]
				},
				{
					"name": "nand2",
					"type": "alternative",
					"data": [
						{
							"name": "14.bin",
							"size": 17301504
						}
					]
				},
				{
					"name": "nand3",
					"type": "alternative",
					"data": [
						{
							"name": "19.bin",
							"size": 17301504
						}
					]
				},
				{
					"name": "fpga",
					"type": "alternative",
					"data": [
						{
							"name": "epc1pc8.ic23",
							"size": 130817
						}
					]
				}
			]
		},
)json"
    // atvtracka
    R"json(		{
			"name": "atvtracka",
			"title": "ATV Track (set 2)",
			"mach": "atvtrack",
			"parent": "atvtrack",
			"sections": [
				{
					"name": "nand0",
					"type": "alternative",
					"data": [
						{
							"name": "k9f2808u0b.ic15",
							"size": 17301504
						}
					]
				},
				{
					"name": "nand1",
					"type": "alternative",
					"data": [
						{
							"name": "k9f2808u0b.ic20",
							"size": 17301504
						}
					]
				},
				{
					"name": "nand2",
					"type": "alternative",
					"data": [
						{
							"name": "k9f2808u0b.ic14",
							"size": 17301504
						}
					]
				},
				{
					"name": "nand3",
					"type": "alternative",
					"data": [
						{
							"name": "k9f2808u0b.ic19",
							"size": 17301504
						}
					]
				},
				{
					"name": "fpga",
					"type": "alternative",
					"data": [
						{
							"name": "epc1pc8.ic23",
							"size": 130817,
							"set": "atvtrack"
						}
					]
				}
			]
		},
)json"
    // gfootbal
    R"json(		{
			"name": "gfootbal",
			"title": "Gaelco Football",
			"mach": "atvtrack",
			"woofer": true,
			"controls": [
				{
					"name": "1P UP",
					"id": "1p_up",
					"switch": "1P UP",
					"role": "up",
					"pad": ["dpup", "-lefty"],
					"port": "1.0"
				},
				{
					"name": "1P DOWN",
					"id": "1p_down",
					"switch": "1P DOWN",
					"role": "down",
					"pad": ["dpdown", "+lefty"],
					"port": "1.1"
				},
				{
					"name": "1P LEFT",
					"id": "1p_left",
					"switch": "1P LEFT",
					"role": "left",
					"pad": ["dpleft", "-leftx"],
					"port": "1.3"
				},
				{
					"name": "1P RIGHT",
					"id": "1p_right",
					"switch": "1P RIGHT",
					"role": "right",
					"pad": ["dpright", "+leftx"],
					"port": "1.2"
				},
				{
					"name": "1P BUTTON A",
					"id": "1p_button1",
					"switch": "1P PUSH1",
					"role": "button1",
					"port": "1.4"
				},
				{
					"name": "1P BUTTON B",
					"id": "1p_button2",
					"switch": "1P PUSH2",
					"role": "button2",
					"port": "1.5"
				},
				{
					"name": "1P BUTTON C",
					"id": "1p_button3",
					"switch": "1P PUSH3",
					"role": "button3",
					"port": "1.6"
				},
				{
					"name": "1P KICK SIDE",
					"id": "1p_kick_x",
					"analog": 0,
					"low": "left",
					"role": "stick2_x",
					"ball": "side"
				},
				{
					"name": "1P KICK FORWARD",
					"id": "1p_kick_y",
					"analog": 1,
					"low": "up",
					"role": "stick2_y",
					"ball": "forward"
				},
				{
					"name": "1P START",
					"id": "1p_start",
					"switch": "1P START",
					"role": "start",
					"port": "1.7"
				},
				{
					"name": "2P UP",
					"id": "2p_up",
					"switch": "2P UP",
					"role": "up",
					"player": 2,
					"pad": ["dpup", "-lefty"],
					"port": "2.0"
				},
				{
					"name": "2P DOWN",
					"id": "2p_down",
					"switch": "2P DOWN",
					"role": "down",
					"player": 2,
					"pad": ["dpdown", "+lefty"],
					"port": "2.1"
				},
				{
					"name": "2P LEFT",
					"id": "2p_left",
					"switch": "2P LEFT",
					"role": "left",
					"player": 2,
					"pad": ["dpleft", "-leftx"],
					"port": "2.3"
				},
				{
					"name": "2P RIGHT",
					"id": "2p_right",
					"switch": "2P RIGHT",
					"role": "right",
					"player": 2,
					"pad": ["dpright", "+leftx"],
					"port": "2.2"
				},
				{
					"name": "2P BUTTON A",
					"id": "2p_button1",
					"switch": "2P PUSH1",
					"role": "button1",
					"player": 2,
					"port": "2.4"
				},
				{
					"name": "2P BUTTON B",
					"id": "2p_button2",
					"switch": "2P PUSH2",
					"role": "button2",
					"player": 2,
					"port": "2.5"
				},
				{
					"name": "2P BUTTON C",
					"id": "2p_button3",
					"switch": "2P PUSH3",
					"role": "button3",
					"player": 2,
					"port": "2.6"
				},
				{
					"name": "2P KICK SIDE",
					"id": "2p_kick_x",
					"analog": 2,
					"low": "left",
					"role": "stick2_x",
					"player": 2,
					"ball": "side"
				},
				{
					"name": "2P KICK FORWARD",
					"id": "2p_kick_y",
					"analog": 3,
					"low": "up",
					"role": "stick2_y",
					"player": 2,
					"ball": "forward"
				},
				{
					"name": "2P START",
					"id": "2p_start",
					"switch": "2P START",
					"role": "start",
					"player": 2,
					"port": "2.7"
				},
				{
					"name": "VOLUME UP",
					"id": "volume_up",
					"switch": "1P PUSH5",
					"role": "button5",
					"keys": ["="],
					"port": "0.0"
				},
				{
					"name": "VOLUME DOWN",
					"id": "volume_down",
					"switch": "1P PUSH6",
					"role": "button6",
					"keys": ["-"],
					"port": "0.2"
				}
			],
			"outputs": [
				{
					"name": "1P START LAMP",
					"id": "1p_start_lamp",
					"output": 5,
					"role": "lamp"
				},
				{
					"name": "2P START LAMP",
					"id": "2p_start_lamp",
					"output": 6,
					"role": "lamp",
					"player": 2
				},
				{
					"name": "COIN COUNTER",
					"id": "coin_counter",
					"output": 4,
					"role": "counter"
				}
			],
			"sound_parts": [
				{
					"part": "speaker",
					"at": "front_left",
					"channel": 3
				},
				{
					"part": "speaker",
					"at": "front_right",
					"channel": 2
				},
				{
					"part": "woofer",
					"at": "base",
					"channel": 1
				}
			],
			"sections": [
				{
					"name": "nand0",
					"type": "alternative",
					"data": [
						{
							"name": "k9f2808u0b.ic15",
							"size": 17301504
						}
					]
				},
				{
					"name": "nand1",
					"type": "alternative",
					"data": [
						{
							"name": "k9f2808u0b.ic20",
							"size": 17301504
						}
					]
				},
				{
					"name": "nand2",
					"type": "alternative",
					"data": [
						{
							"name": "k9f2808u0b.ic14",
							"size": 17301504
						}
					]
				},
				{
					"name": "nand3",
					"type": "alternative",
					"data": [
						{
							"name": "k9f2808u0b.ic19",
							"size": 17301504
						}
					]
				},
				{
					"name": "fpga",
					"type": "alternative",
					"data": [
						{
							"name": "epc1pc8.ic23",
							"size": 130817
						}
					]
				}
			]
		},
)json"
    // smashdrv
    R"json(		{
			"name": "smashdrv",
			"title": "Smashing Drive",
			"mach": "smashdrv",
			"seated": true,
			"woofer": true,
			"wheel_motor": true,
			"link": {
				"cabinets": 2,
				"seat": {
					"in": "flash",
					"byte": "01E1",
					"first": 1
				}
			},
			"controls": [
				{
					"name": "STEERING WHEEL",
					"id": "wheel",
					"analog": 0,
					"low": "left",
					"role": "steer",
					"span": [2, 254]
				},
				{
					"name": "ACCELERATOR",
					"id": "gas_pedal",
					"switch": "1P PUSH1",
					"role": "button1",
					"keys": ["Up"],
					"pad": ["righttrigger"],
					"wheel": "gas",
					"port": "1.4"
				},
				{
					"name": "BRAKE",
					"id": "brake_pedal",
					"switch": "1P PUSH2",
					"role": "button2",
					"keys": ["Down"],
					"pad": ["lefttrigger"],
					"wheel": "brake",
					"port": "1.5"
				},
				{
					"name": "HORN",
					"id": "horn",
					"switch": "1P START",
					"role": "start",
					"port": "1.6"
				},
				{
					"name": "VOLUME UP",
					"id": "volume_up",
					"switch": "1P PUSH5",
					"role": "button5",
					"keys": ["="],
					"pad": ["dpup"],
					"port": "0.0"
				},
				{
					"name": "VOLUME DOWN",
					"id": "volume_down",
					"switch": "1P PUSH6",
					"role": "button6",
					"keys": ["-"],
					"pad": ["dpdown"],
					"port": "0.2"
				}
			],
			"outputs": [
				{
					"name": "LAMP",
					"id": "lamp",
					"output": 5,
					"role": "lamp"
				},
				{
					"name": "COIN COUNTER",
					"id": "coin_counter",
					"output": 4,
					"role": "counter"
				},
				{
					"name": "SEAT MOTOR",
					"id": "seat_motor",
					"output": 19,
					"role": "rumble"
				}
			],
			"cabinets": [
				{
					"id": "upright",
					"name": "Upright",
					"seated": false,
					"outputs": [
						{
							"name": "LAMP",
							"id": "lamp",
							"output": 5,
							"role": "lamp"
						},
						{
							"name": "COIN COUNTER",
							"id": "coin_counter",
							"output": 4,
							"role": "counter"
						}
					]
				}
			],
			"sound_parts": [
				{
					"part": "speaker",
					"at": "front_left",
					"channel": 3
				},
				{
					"part": "speaker",
					"at": "front_right",
					"channel": 2
				},
				{
					"part": "woofer",
					"at": "base",
					"channel": 1
				},
				{
					"part": "unwired",
					"channel": 0
				}
			],
			"sections": [
				{
					"name": "program",
					"type": "alternative",
					"data": [
						{
							"name": "prg_world.ic23",
							"size": 4194304
						}
					]
				},
				{
					"name": "sdra",
					"type": "alternative",
					"data": [
						{
							"name": "sdra.ic15",
							"size": 16777216
						}
					]
				},
				{
					"name": "sdrb",
					"type": "alternative",
					"data": [
						{
							"name": "sdrb.ic14",
							"size": 16777216
						}
					]
				},
				{
					"name": "sdrc",
					"type": "alternative",
					"data": [
						{
							"name": "sdrc.ic20",
							"size": 16777216
						}
					]
				}
			]
		},
)json"
    // smashdrvb
    R"json(		{
			"name": "smashdrvb",
			"title": "Smashing Drive (UK)",
			"mach": "smashdrv",
			"parent": "smashdrv",
			"sections": [
				{
					"name": "program",
					"type": "alternative",
					"data": [
						{
							"name": "prg.ic23",
							"size": 4194304
						}
					]
				},
				{
					"name": "sdra",
					"type": "alternative",
					"data": [
						{
							"name": "sdra.ic15",
							"size": 16777216,
							"set": "smashdrv"
						}
					]
				},
				{
					"name": "sdrb",
					"type": "alternative",
					"data": [
						{
							"name": "sdrb.ic14",
							"size": 16777216,
							"set": "smashdrv"
						}
					]
				},
				{
					"name": "sdrc",
					"type": "alternative",
					"data": [
						{
							"name": "sdrc.ic20",
							"size": 16777216,
							"set": "smashdrv"
						}
					]
				}
			]
		},
)json"
    // smashdrvs
    R"json(		{
			"name": "smashdrvs",
			"title": "Smashing Drive (Spain, Portugal)",
			"mach": "smashdrv",
			"parent": "smashdrv",
			"sections": [
				{
					"name": "program",
					"type": "alternative",
					"data": [
						{
							"name": "prg_spain.ic23",
							"size": 4194304
						}
					]
				},
				{
					"name": "sdra",
					"type": "alternative",
					"data": [
						{
							"name": "sdra.ic15",
							"size": 16777216,
							"set": "smashdrv"
						}
					]
				},
				{
					"name": "sdrb",
					"type": "alternative",
					"data": [
						{
							"name": "sdrb.ic14",
							"size": 16777216,
							"set": "smashdrv"
						}
					]
				},
				{
					"name": "sdrc",
					"type": "alternative",
					"data": [
						{
							"name": "sdrc.ic20",
							"size": 16777216,
							"set": "smashdrv"
						}
					]
				}
			]
		}
	]
}
)json";

}  // namespace

// Returns a view over the whole list text, from the opening brace to the final newline after the
// closing brace. The view points at a namespace-scope array, so it stays valid for the life of the
// program and every call yields the same pointer and length. The compiler does not check the JSON.
// A missing comma between entries, or a trailing comma after the last one, only shows up when the
// text is parsed. smashdrvs currently closes with a bare brace, so an entry appended after it must
// first add a comma there. No piece of text may contain the raw-literal terminator sequence.
std::string_view builtin_game_list() {
  // sizeof counts the terminating '\0' that the compiler appends to the joined literal, so
  // subtracting 1 leaves it out of the view. For example, an array initialised from "{}" has a
  // sizeof of 3 and gives a view length of 2. The length is a compile-time constant, so no strlen
  // scan runs on each call. This works only while kGameList stays an array: if it were turned into
  // a pointer, sizeof would yield the pointer size instead of the text length. The byte just past
  // the view is that '\0', so data() also ends in a terminator.
  return {kGameList, sizeof(kGameList) - 1};
}

}  // namespace vesk
