-- Wireshark dissector for the KVZ-3170 station protocol: the datagrams on UDP port
-- 22359 and the image upload on TCP port 22359. Written for Wireshark 4.0 (Lua 5.2).
--
--   tshark -X lua_script:tools/wireshark/kvz3170.lua -r capture.pcap -V
--
-- or copy this file into Wireshark's personal plugins folder (see the README).
--
-- The utility reads bytes that a short datagram lacks as zero; the tree shows what is
-- on the wire and flags what is missing with expert info instead of stopping, so that
-- every datagram the utility would still act on is decoded as far as it goes.

local PORT = 22359
local HEADER_LENGTH = 32
local MIN_DATAGRAM = 30          -- the utility takes 30 and 31 bytes (partial result code)
local MIN_PROTOCOL_VERSION = 0x00010000
local VERSION_TAIL_IDENTITY = 0x00010001
local VERSION_MODEL_CODE = 0x00010002
local VERSION_EXTENDED = 0x00010003

local CMD_FIND = 0x807F
local CMD_UPDATE_REQUEST = 0x847B
local CMD_TRANSFER_RESULT = 0x857A
local CMD_MODULE_INFO = 0x8679
local CMD_UPDATE_REQUEST_EX = 0x8778
local REPLY_FIND = 0xC03F
local REPLY_UPDATE_REQUEST = 0xC43B
local REPLY_TRANSFER_RESULT = 0xC53A
local REPLY_MODULE_INFO = 0xC639
local REPLY_UPDATE_REQUEST_EX = 0xC738

local command_names = {
    [CMD_FIND] = "CMD_FIND",
    [CMD_UPDATE_REQUEST] = "CMD_UPDATE_REQUEST",
    [CMD_TRANSFER_RESULT] = "CMD_TRANSFER_RESULT",
    [CMD_MODULE_INFO] = "CMD_MODULE_INFO",
    [CMD_UPDATE_REQUEST_EX] = "CMD_UPDATE_REQUEST_EX",
    [REPLY_FIND] = "REPLY_FIND",
    [REPLY_UPDATE_REQUEST] = "REPLY_UPDATE_REQUEST",
    [REPLY_TRANSFER_RESULT] = "REPLY_TRANSFER_RESULT",
    [REPLY_MODULE_INFO] = "REPLY_MODULE_INFO",
    [REPLY_UPDATE_REQUEST_EX] = "REPLY_UPDATE_REQUEST_EX",
}

local RESULT_OK = 0
local RESULT_FAILED = 0xFFFFFFFF
local RESULT_BAD_PASSWORD = 0x80000001
local result_names = {
    [RESULT_OK] = "RESULT_OK",
    [RESULT_FAILED] = "RESULT_FAILED",
    [RESULT_BAD_PASSWORD] = "RESULT_BAD_PASSWORD",
}

local version_names = {
    [0x00010000] = "0x10000: no tail identity, no model code",
    [0x00010001] = "0x10001: tail identity",
    [0x00010002] = "0x10002: tail identity, model code, status bits 8-9",
    [0x00010003] = "0x10003: tail identity, model code, status bits 8-11",
}

local module_selectors = { [0] = "ISDN", [1] = "modem" }

local kvz = Proto("kvz3170", "KVZ-3170 station protocol")
local upload = Proto("kvz3170.upload", "KVZ-3170 image upload")

local hf = {
    header_length = ProtoField.uint16("kvz3170.header_length", "Header length", base.DEC),
    reserved = ProtoField.bytes("kvz3170.reserved", "Reserved"),
    version = ProtoField.uint32("kvz3170.version", "Protocol version", base.HEX, version_names),
    command = ProtoField.uint16("kvz3170.command", "Command word", base.HEX, command_names),
    command_marker = ProtoField.bool("kvz3170.command.marker", "Command marker (set in every word)", 16, nil, 0x8000),
    command_reply = ProtoField.bool("kvz3170.command.reply", "Reply", 16, nil, 0x4000),
    command_operation = ProtoField.uint16("kvz3170.command.operation", "Operation", base.DEC, nil, 0x3F00),
    command_check = ProtoField.uint16("kvz3170.command.check", "Complement of the high byte", base.HEX, nil, 0x00FF),
    payload_length = ProtoField.uint16("kvz3170.payload_length", "Payload length", base.DEC),
    source = ProtoField.ether("kvz3170.source", "Source station id"),
    destination = ProtoField.ether("kvz3170.destination", "Destination station id"),
    result = ProtoField.uint32("kvz3170.result", "Result code", base.HEX),
    result_name = ProtoField.string("kvz3170.result.name", "Result"),
    header_extra = ProtoField.bytes("kvz3170.header_extra", "Header bytes beyond 32"),

    image_size = ProtoField.uint32("kvz3170.request.image_size", "Image size", base.DEC),
    scrambled_password = ProtoField.bytes("kvz3170.request.scrambled_password", "Scrambled password", base.SPACE),
    module_word = ProtoField.uint32("kvz3170.request.module_word", "Module word", base.DEC),
    kind = ProtoField.uint32("kvz3170.request.kind", "Kind", base.DEC),
    version_code = ProtoField.uint32("kvz3170.request.version_code", "Version code", base.HEX),
    module_selector = ProtoField.uint32("kvz3170.request.module_selector", "Module selector", base.DEC,
                                        module_selectors),

    ip = ProtoField.ipv4("kvz3170.discovery.ip", "IP address"),
    netmask = ProtoField.ipv4("kvz3170.discovery.netmask", "Netmask"),
    status = ProtoField.uint16("kvz3170.discovery.status", "Status word", base.HEX),
    updatable = ProtoField.bool("kvz3170.discovery.status.updatable", "SF_UPDATABLE", 16, nil, 0x0100),
    updating = ProtoField.bool("kvz3170.discovery.status.updating", "SF_UPDATING", 16, nil, 0x0200),
    extended = ProtoField.bool("kvz3170.discovery.status.extended_request", "SF_EXTENDED_REQUEST", 16, nil, 0x0400),
    has_module = ProtoField.bool("kvz3170.discovery.status.has_module", "SF_HAS_MODULE", 16, nil, 0x0800),
    seed = ProtoField.uint32("kvz3170.discovery.seed", "Seed", base.HEX),
    product = ProtoField.string("kvz3170.discovery.product", "Product name"),
    short_identity = ProtoField.string("kvz3170.discovery.short_identity", "Short identity"),
    back_offset = ProtoField.uint16("kvz3170.discovery.identity_back_offset", "Identity back-offset", base.DEC),
    model = ProtoField.uint16("kvz3170.discovery.model", "Model code", base.DEC),
    tail_identity = ProtoField.string("kvz3170.discovery.tail_identity", "Tail identity"),
    identity = ProtoField.string("kvz3170.discovery.identity", "Identity the utility takes"),
    carries = ProtoField.string("kvz3170.discovery.carries", "This version carries"),
    uninterpreted = ProtoField.bytes("kvz3170.discovery.uninterpreted", "Not interpreted"),

    module_text = ProtoField.string("kvz3170.module.text", "Module text (ASCII view)"),
    module_bytes = ProtoField.bytes("kvz3170.module.bytes", "Module text (code page 932 bytes)"),
    extra = ProtoField.bytes("kvz3170.extra", "Payload bytes this word does not carry"),
}
kvz.fields = hf

local hf_upload = {
    bytes = ProtoField.uint32("kvz3170.upload.bytes", "Image bytes in this segment", base.DEC),
    total = ProtoField.uint32("kvz3170.upload.total", "Image bytes up to this segment's end", base.DEC),
}
upload.fields = hf_upload

local ef = {
    malformed = ProtoExpert.new("kvz3170.malformed", "Malformed datagram",
                                expert.group.MALFORMED, expert.severity.ERROR),
    short_header = ProtoExpert.new("kvz3170.short_header", "Header cut short",
                                   expert.group.MALFORMED, expert.severity.WARN),
    cut = ProtoExpert.new("kvz3170.cut", "Field cut off or missing",
                          expert.group.MALFORMED, expert.severity.WARN),
    old_version = ProtoExpert.new("kvz3170.old_version", "Protocol version below 0x10000",
                                  expert.group.PROTOCOL, expert.severity.WARN),
    unknown_word = ProtoExpert.new("kvz3170.unknown_word", "Unknown command word",
                                   expert.group.PROTOCOL, expert.severity.WARN),
    not_ok = ProtoExpert.new("kvz3170.not_ok", "Result other than RESULT_OK",
                             expert.group.RESPONSE_CODE, expert.severity.NOTE),
}
kvz.experts = ef

-- The texts are fixed fields or zero-terminated: the text ends at the first zero byte.
-- They are code page 932, which Wireshark 4.0 cannot decode, so printable ASCII is
-- shown as it is and every other byte as \xNN; the raw bytes stay in the hex pane.
local function text_of(range)
    local characters = {}
    for i = 0, range:len() - 1 do
        local byte = range(i, 1):uint()
        if byte == 0 then break end
        if byte >= 0x20 and byte < 0x7F then
            characters[#characters + 1] = string.char(byte)
        else
            characters[#characters + 1] = string.format("\\x%02X", byte)
        end
    end
    return table.concat(characters)
end

local function add_text(tree, field, range)
    local text = text_of(range)
    tree:add(field, range, text)
    return text
end

local function hex(value, digits)
    return string.format("0x%0" .. (digits or 8) .. "X", value)
end

local function result_name(code)
    return result_names[code] or "internal error code"
end

local function version_text(version)
    return string.format("0x%05X", version)
end

-- Adds the fields of layout that lie inside range: each entry is { offset, length,
-- adder(tree, range) }. A field cut by the range's end is shown as far as it goes; the
-- first one not (wholly) present gets the expert note, as the utility reads it as zero.
local function add_layout(tree, range, layout, what)
    local available = range:len()
    for _, entry in ipairs(layout) do
        local offset, length, adder = entry[1], entry[2], entry[3]
        if offset + length > available then
            if offset < available then
                tree:add(hf.uninterpreted, range(offset, available - offset))
            end
            tree:add_proto_expert_info(ef.cut, string.format(
                "%s ends after %d bytes: the field at offset %d (%d bytes) and all after it are missing",
                what, available, offset, length))
            return false
        end
        adder(tree, range(offset, length))
    end
    return true
end

local function field_adder(field, little_endian)
    return function(tree, range)
        if little_endian then return tree:add_le(field, range) end
        return tree:add(field, range)
    end
end

local function uninterpreted(tree, range) tree:add(hf.uninterpreted, range) end

-- Discovery reply payload, offsets from the payload's start.
local function dissect_discovery(tree, payload, version, pinfo)
    local sub = tree:add(kvz, payload, "Discovery reply")
    local summary = {}

    local carries = "address, netmask, seed, product name, short identity"
    if version >= VERSION_TAIL_IDENTITY then carries = carries .. "; tail identity" end
    if version >= VERSION_MODEL_CODE then carries = carries .. "; model code; status bits 8-9" end
    if version >= VERSION_EXTENDED then carries = carries .. "; status bits 10-11" end
    sub:add(hf.carries, carries):set_generated()

    local function add_status(t, range)
        local item = t:add_le(hf.status, range)
        if version >= VERSION_MODEL_CODE then
            item:add_le(hf.updatable, range)
            item:add_le(hf.updating, range)
        end
        if version >= VERSION_EXTENDED then
            item:add_le(hf.extended, range)
            item:add_le(hf.has_module, range)
        end
        if version < VERSION_EXTENDED then
            item:append_text(version < VERSION_MODEL_CODE and " (no bit read before version 0x10002)"
                                                           or " (bits 10-11 not read before version 0x10003)")
        end
    end

    local short_identity
    local back_offset = 0
    local layout = {
        { 0, 4, field_adder(hf.ip, true) },
        { 4, 4, field_adder(hf.netmask, true) },
        { 8, 2, add_status },
        { 10, 2, uninterpreted },
        { 12, 4, function(t, r) t:add_le(hf.seed, r); summary.seed = r:le_uint() end },
        { 16, 32, function(t, r) add_text(t, hf.product, r) end },
        { 48, 32, uninterpreted },
        { 80, 16, function(t, r) short_identity = add_text(t, hf.short_identity, r) end },
    }
    if version >= VERSION_TAIL_IDENTITY then
        table.insert(layout, { 96, 32, uninterpreted })
        table.insert(layout, { 128, 2, uninterpreted })
        table.insert(layout, { 130, 2, function(t, r)
            local item = t:add_le(hf.back_offset, r)
            back_offset = r:le_uint()
            if back_offset == 0 then item:append_text(" (no tail identity)") end
        end })
    end
    if version >= VERSION_MODEL_CODE then
        table.insert(layout, { 132, 6, uninterpreted })
        table.insert(layout, { 138, 2, field_adder(hf.model, true) })
        table.insert(layout, { 140, 16, uninterpreted })
    end
    local whole = add_layout(sub, payload, layout, "Discovery reply payload")

    local fixed_end = layout[#layout][1] + layout[#layout][2]
    local length = payload:len()
    local identity = short_identity or ""
    local tail_start = length
    if back_offset ~= 0 then
        if back_offset > length then
            sub:add_proto_expert_info(ef.malformed, string.format(
                "Identity back-offset %d reaches before the payload's start (%d bytes); the utility keeps the short identity",
                back_offset, length))
        else
            tail_start = length - back_offset
            identity = add_text(sub, hf.tail_identity, payload(tail_start, back_offset))
        end
    end
    if whole and fixed_end < tail_start then
        sub:add(hf.uninterpreted, payload(fixed_end, tail_start - fixed_end))
    end
    sub:add(hf.identity, identity):set_generated()

    local ip = "?"
    if length >= 4 then
        local a = payload(0, 4):le_uint()
        ip = string.format("%d.%d.%d.%d", bit32.extract(a, 24, 8), bit32.extract(a, 16, 8),
                           bit32.extract(a, 8, 8), bit32.extract(a, 0, 8))
    end
    local info = string.format(" %s \"%s\"", ip, identity)
    if summary.seed then info = info .. " seed " .. hex(summary.seed) end
    pinfo.cols.info:append(info)
end

local function dissect_request_payload(tree, payload, word, pinfo)
    local layout
    if word == CMD_UPDATE_REQUEST then
        layout = {
            { 0, 4, field_adder(hf.image_size, true) },
            { 4, 8, field_adder(hf.scrambled_password) },
        }
    elseif word == CMD_UPDATE_REQUEST_EX then
        layout = {
            { 0, 4, field_adder(hf.image_size, true) },
            { 4, 4, field_adder(hf.module_word, true) },
            { 8, 4, field_adder(hf.kind, true) },
            { 12, 4, field_adder(hf.version_code, true) },
            { 16, 8, field_adder(hf.scrambled_password) },
        }
    elseif word == CMD_MODULE_INFO then
        layout = { { 0, 4, field_adder(hf.module_selector, true) } }
    else
        layout = {}
    end
    local sub = tree
    if #layout > 0 then sub = tree:add(kvz, payload, "Request") end
    local whole = add_layout(sub, payload, layout, command_names[word] .. " payload")
    local used = 0
    for _, entry in ipairs(layout) do used = entry[1] + entry[2] end
    if whole and payload:len() > used then
        sub:add(hf.extra, payload(used, payload:len() - used))
    end
    if (word == CMD_UPDATE_REQUEST or word == CMD_UPDATE_REQUEST_EX) and payload:len() >= 4 then
        pinfo.cols.info:append(string.format(" image size %d", payload(0, 4):le_uint()))
    end
end

local function dissect_module_reply(tree, payload, pinfo)
    if payload:len() == 0 then return end
    local sub = tree:add(kvz, payload, "Module text")
    sub:add(hf.module_bytes, payload)
    local text = add_text(sub, hf.module_text, payload)
    pinfo.cols.info:append(string.format(" \"%s\"", text))
end

-- The header as the utility reads it: fields up to the datagram's end, a partial result
-- code zero-extended.
local function dissect_header(tree, tvb, length)
    local h = {}
    local function have(offset, size) return offset + size <= length end
    if have(0, 2) then h.header_length = tvb(0, 2):le_uint(); tree:add_le(hf.header_length, tvb(0, 2)) end
    if have(2, 2) then tree:add(hf.reserved, tvb(2, 2)) end
    if have(4, 4) then h.version = tvb(4, 4):le_uint(); tree:add_le(hf.version, tvb(4, 4)) end
    if have(8, 2) then
        h.word = tvb(8, 2):le_uint()
        local item = tree:add_le(hf.command, tvb(8, 2))
        for _, field in ipairs({ hf.command_marker, hf.command_reply, hf.command_operation, hf.command_check }) do
            item:add_le(field, tvb(8, 2))
        end
    end
    if have(10, 2) then h.payload_length = tvb(10, 2):le_uint(); tree:add_le(hf.payload_length, tvb(10, 2)) end
    if have(12, 4) then tree:add(hf.reserved, tvb(12, 4)) end
    if have(16, 6) then h.source = tostring(tvb(16, 6):ether()); tree:add(hf.source, tvb(16, 6)) end
    if have(22, 6) then h.destination = tostring(tvb(22, 6):ether()); tree:add(hf.destination, tvb(22, 6)) end
    local item
    if have(28, 4) then
        h.result = tvb(28, 4):le_uint()
        item = tree:add_le(hf.result, tvb(28, 4))
    elseif length > 28 then
        h.result = tvb(28, length - 28):le_uint()
        item = tree:add(hf.result, tvb(28, length - 28), h.result)
        item:append_text(string.format(" (%d of 4 bytes, the rest read as zero)", length - 28))
        item:add_proto_expert_info(ef.short_header, string.format(
            "Datagram of %d bytes: the result code is partial", length))
    end
    if item and h.word and bit32.btest(h.word, 0x4000) then
        local name = result_name(h.result)
        item:append_text(" " .. name)
        item:add(hf.result_name, tvb(28, math.min(4, length - 28)), name):set_generated()
    end
    return h
end

local function word_name(word)
    return command_names[word] or hex(word, 4)
end

function kvz.dissector(tvb, pinfo, tree)
    local length = tvb:len()
    if length == 0 then return 0 end
    pinfo.cols.protocol = "KVZ3170"
    local root = tree:add(kvz, tvb())
    local h = dissect_header(root, tvb, length)

    if length < MIN_DATAGRAM then
        root:add_proto_expert_info(ef.malformed, string.format(
            "Datagram of %d bytes: shorter than the %d bytes any datagram needs", length, MIN_DATAGRAM))
    end
    local word = h.word
    if word == nil then
        pinfo.cols.info = string.format("Datagram of %d bytes, too short for a command word", length)
        return length
    end
    pinfo.cols.info = word_name(word)
    if h.source then pinfo.cols.info:append(" " .. h.source .. " > " .. (h.destination or "?")) end
    if h.result and bit32.btest(word, 0x4000) then
        local name = result_names[h.result] or ("internal error code " .. hex(h.result))
        pinfo.cols.info:append(" " .. name)
    end

    local high, low = bit32.rshift(word, 8), bit32.band(word, 0xFF)
    if bit32.band(bit32.bnot(high), 0xFF) ~= low or not bit32.btest(high, 0xC0) then
        root:add_proto_expert_info(ef.malformed, "Not a command word: the low byte is not the complement "
                                                .. "of the high byte, or neither request nor reply bit is set")
    elseif command_names[word] == nil then
        root:add_proto_expert_info(ef.unknown_word, "Command word " .. hex(word, 4) .. " has no name")
    end
    if h.version and h.version < MIN_PROTOCOL_VERSION then
        root:add_proto_expert_info(ef.old_version, "Protocol version " .. version_text(h.version)
                                                  .. ": the utility ignores this datagram")
    end
    if h.result and bit32.btest(word, 0x4000) and h.result ~= RESULT_OK then
        root:add_proto_expert_info(ef.not_ok, result_name(h.result) .. " (" .. hex(h.result) .. ")")
    end

    if h.header_length == nil or h.payload_length == nil or length < HEADER_LENGTH then
        return length
    end
    if h.header_length < HEADER_LENGTH or h.header_length > length then
        root:add_proto_expert_info(ef.malformed, string.format(
            "Header length %d: outside %d..%d, the payload cannot be found", h.header_length,
            HEADER_LENGTH, length))
        return length
    end
    if h.header_length + h.payload_length ~= length then
        root:add_proto_expert_info(ef.malformed, string.format(
            "Header length %d + payload length %d disagree with the datagram's %d bytes",
            h.header_length, h.payload_length, length))
    end
    if h.header_length > HEADER_LENGTH then
        root:add(hf.header_extra, tvb(HEADER_LENGTH, h.header_length - HEADER_LENGTH))
    end
    local start = h.header_length
    local payload = tvb(start, math.min(h.payload_length, length - start))
    if word == REPLY_FIND then
        dissect_discovery(root, payload, h.version or 0, pinfo)
    elseif word == REPLY_MODULE_INFO then
        dissect_module_reply(root, payload, pinfo)
    elseif command_names[word] and bit32.btest(word, 0x8000) and not bit32.btest(word, 0x4000) then
        dissect_request_payload(root, payload, word, pinfo)
    elseif payload:len() > 0 then
        root:add(hf.extra, payload)
    end
    if start + payload:len() < length then
        root:add(hf.extra, tvb(start + payload:len(), length - start - payload:len()))
    end
    return length
end

-- The upload has no framing: the image's bytes follow each other from the connection's
-- first byte. The running count comes from TCP's relative sequence number, so that a
-- retransmitted segment does not count twice.
local tcp_seq = Field.new("tcp.seq")

function upload.dissector(tvb, pinfo, tree)
    local length = tvb:len()
    if length == 0 then return 0 end
    pinfo.cols.protocol = "KVZ3170"
    local root = tree:add(upload, tvb())
    root:add(hf_upload.bytes, tvb(), length)
    local seq = tcp_seq()
    local info = string.format("Image upload, %d bytes", length)
    if pinfo.src_port == PORT then info = string.format("%d bytes from the station, which sends none", length) end
    if seq then
        root:add(hf_upload.total, tvb(), seq.value - 1 + length):set_generated()
        info = info .. string.format(" (%d so far)", seq.value - 1 + length)
    end
    pinfo.cols.info = info
    return length
end

DissectorTable.get("udp.port"):add(PORT, kvz)
DissectorTable.get("tcp.port"):add(PORT, upload)
