// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * PXB-7342 ISA I/O card: six 12-bit D/A channels, 16 digital inputs and
 * 16 digital outputs in a block of 16 byte-wide I/O ports.
 *
 * Each card is a platform device with
 *   - a gpiochip of 32 lines: DI0-DI15 (inputs), DO0-DO15 (outputs);
 *   - an IIO device with six output voltage channels;
 *   - a misc device /dev/pxb7342-N whose file offset k is port base + k.
 *
 * The D/A and output registers are write-only: the driver keeps a shadow
 * of what it wrote, shared by the three interfaces under one spinlock.
 * Port I/O never sleeps, so every register access is made under the lock.
 *
 * Loading writes nothing to the card, and unloading leaves its outputs as
 * they are: a running rig sees no change from either.
 */

#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/bitops.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/gpio/driver.h>
#include <linux/iio/iio.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/platform_device.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/version.h>

#define PXB_NAME		"pxb7342"
#define PXB_MAX_CARDS		4
#define PXB_PORTS		16
#define PXB_DA_CHANNELS		6
#define PXB_DA_MAX		4095
#define PXB_FULL_SCALE_MV	5000
#define PXB_DEFAULT_BASE	0x2c0
#define PXB_LOWEST_BASE		0x200
#define PXB_HIGHEST_BASE	0x3f0

/* Register offsets from the base address. */
#define PXB_DA_HIGH(ch)		(2 * (ch))
#define PXB_DA_LOW(ch)		(2 * (ch) + 1)
#define PXB_DO_PORT1		12	/* DO8-DO15 */
#define PXB_DO_PORT0		13	/* DO0-DO7 */
#define PXB_DI_PORT1		14	/* DI8-DI15 */
#define PXB_DI_PORT0		15	/* DI0-DI7 */

/* gpiochip offsets: inputs first, then outputs. */
#define PXB_LINES		32
#define PXB_FIRST_OUTPUT	16
#define PXB_LINE_NAME_SIZE	16

static unsigned int io[PXB_MAX_CARDS] = { PXB_DEFAULT_BASE };
static unsigned int nr_io;
module_param_hw_array(io, uint, ioport, &nr_io, 0444);
MODULE_PARM_DESC(io, "Base I/O address of each card, as set with SW1 (default 0x2c0)");

struct pxb_card {
	unsigned int index;
	unsigned int base;
	spinlock_t lock;		/* guards the shadow and the ports */
	u16 output_word;		/* DO0-DO15 as last written */
	u16 da_code[PXB_DA_CHANNELS];	/* each channel's code as last written */
	unsigned int outputs_requested;	/* DO lines held through gpiolib */
	struct gpio_chip chip;
	char line_name[PXB_LINES][PXB_LINE_NAME_SIZE];
	const char *line_names[PXB_LINES];
	struct miscdevice misc;
	char misc_name[16];
};

static struct platform_device *pxb_devices[PXB_MAX_CARDS];
static int pxb_probe_error[PXB_MAX_CARDS];

/* Register access; the caller holds card->lock. */

static void pxb_write_output_port(struct pxb_card *card, unsigned int port)
{
	if (port == 0)
		outb(card->output_word & 0xff, card->base + PXB_DO_PORT0);
	else
		outb(card->output_word >> 8, card->base + PXB_DO_PORT1);
}

/* The card latches a code when its low byte arrives: high byte first. */
static void pxb_write_da(struct pxb_card *card, unsigned int channel, u16 code)
{
	outb(code >> 8, card->base + PXB_DA_HIGH(channel));
	outb(code & 0xff, card->base + PXB_DA_LOW(channel));
	card->da_code[channel] = code;
}

/* A byte written at offset k through the device node, kept in the shadow. */
static void pxb_write_port(struct pxb_card *card, unsigned int offset, u8 value)
{
	unsigned int channel = offset / 2;

	outb(value, card->base + offset);
	if (offset == PXB_DO_PORT0)
		card->output_word = (card->output_word & 0xff00) | value;
	else if (offset == PXB_DO_PORT1)
		card->output_word = (card->output_word & 0x00ff) | (value << 8);
	else if (offset >= PXB_DI_PORT1)
		return;
	else if (offset % 2 == 0)
		card->da_code[channel] = (card->da_code[channel] & 0x00ff) | (value << 8);
	else
		card->da_code[channel] = (card->da_code[channel] & 0xff00) | value;
}

/* gpiochip */

static int pxb_gpio_get_direction(struct gpio_chip *chip, unsigned int offset)
{
	return offset < PXB_FIRST_OUTPUT ? GPIO_LINE_DIRECTION_IN : GPIO_LINE_DIRECTION_OUT;
}

static int pxb_gpio_direction_input(struct gpio_chip *chip, unsigned int offset)
{
	return offset < PXB_FIRST_OUTPUT ? 0 : -EINVAL;
}

static void pxb_gpio_set_locked(struct pxb_card *card, unsigned long mask, unsigned long bits);

static int pxb_gpio_direction_output(struct gpio_chip *chip, unsigned int offset, int value)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	unsigned long flags;

	if (offset < PXB_FIRST_OUTPUT)
		return -EINVAL;
	spin_lock_irqsave(&card->lock, flags);
	pxb_gpio_set_locked(card, BIT(offset), value ? BIT(offset) : 0);
	spin_unlock_irqrestore(&card->lock, flags);
	return 0;
}

/* Reads only the input ports that the mask needs, each once. */
static int pxb_gpio_get_multiple(struct gpio_chip *chip, unsigned long *mask, unsigned long *bits)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	unsigned long value = 0;
	unsigned long flags;

	spin_lock_irqsave(&card->lock, flags);
	if (*mask & 0x00ff)
		value |= inb(card->base + PXB_DI_PORT0);
	if (*mask & 0xff00)
		value |= inb(card->base + PXB_DI_PORT1) << 8;
	value |= (unsigned long)card->output_word << PXB_FIRST_OUTPUT;
	spin_unlock_irqrestore(&card->lock, flags);

	*bits = (*bits & ~*mask) | (value & *mask);
	return 0;
}

static int pxb_gpio_get(struct gpio_chip *chip, unsigned int offset)
{
	unsigned long mask = BIT(offset);
	unsigned long bits = 0;

	pxb_gpio_get_multiple(chip, &mask, &bits);
	return !!(bits & mask);
}

/* Changes the output lines in mask and writes each port they touch once. */
static void pxb_gpio_set_locked(struct pxb_card *card, unsigned long mask, unsigned long bits)
{
	u16 lines = mask >> PXB_FIRST_OUTPUT;
	u16 values = bits >> PXB_FIRST_OUTPUT;

	card->output_word = (card->output_word & ~lines) | (values & lines);
	if (lines & 0x00ff)
		pxb_write_output_port(card, 0);
	if (lines & 0xff00)
		pxb_write_output_port(card, 1);
}

static void pxb_gpio_set_multiple_unchecked(struct gpio_chip *chip, unsigned long *mask,
					    unsigned long *bits)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	unsigned long flags;

	spin_lock_irqsave(&card->lock, flags);
	pxb_gpio_set_locked(card, *mask, *bits);
	spin_unlock_irqrestore(&card->lock, flags);
}

/* Since 6.17 the set callbacks report an error; these cannot fail. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 17, 0)
static int pxb_gpio_set_multiple(struct gpio_chip *chip, unsigned long *mask, unsigned long *bits)
{
	pxb_gpio_set_multiple_unchecked(chip, mask, bits);
	return 0;
}

static int pxb_gpio_set(struct gpio_chip *chip, unsigned int offset, int value)
{
	unsigned long mask = BIT(offset);
	unsigned long bits = value ? mask : 0;

	return pxb_gpio_set_multiple(chip, &mask, &bits);
}
#else
static void pxb_gpio_set_multiple(struct gpio_chip *chip, unsigned long *mask, unsigned long *bits)
{
	pxb_gpio_set_multiple_unchecked(chip, mask, bits);
}

static void pxb_gpio_set(struct gpio_chip *chip, unsigned int offset, int value)
{
	unsigned long mask = BIT(offset);
	unsigned long bits = value ? mask : 0;

	pxb_gpio_set_multiple(chip, &mask, &bits);
}
#endif

/* Held output lines keep the device node off the output ports. */
static int pxb_gpio_request(struct gpio_chip *chip, unsigned int offset)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	unsigned long flags;

	if (offset >= PXB_FIRST_OUTPUT) {
		spin_lock_irqsave(&card->lock, flags);
		card->outputs_requested++;
		spin_unlock_irqrestore(&card->lock, flags);
	}
	return 0;
}

static void pxb_gpio_free(struct gpio_chip *chip, unsigned int offset)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	unsigned long flags;

	if (offset >= PXB_FIRST_OUTPUT) {
		spin_lock_irqsave(&card->lock, flags);
		card->outputs_requested--;
		spin_unlock_irqrestore(&card->lock, flags);
	}
}

static int pxb_gpio_add(struct device *dev, struct pxb_card *card)
{
	struct gpio_chip *chip = &card->chip;
	unsigned int line;

	for (line = 0; line < PXB_LINES; line++) {
		bool output = line >= PXB_FIRST_OUTPUT;

		snprintf(card->line_name[line], PXB_LINE_NAME_SIZE, "%s-%s%u", card->misc_name,
			 output ? "DO" : "DI", output ? line - PXB_FIRST_OUTPUT : line);
		card->line_names[line] = card->line_name[line];
	}

	chip->label = card->misc_name;
	chip->parent = dev;
	chip->owner = THIS_MODULE;
	chip->base = -1;
	chip->ngpio = PXB_LINES;
	chip->names = card->line_names;
	chip->can_sleep = false;
	chip->request = pxb_gpio_request;
	chip->free = pxb_gpio_free;
	chip->get_direction = pxb_gpio_get_direction;
	chip->direction_input = pxb_gpio_direction_input;
	chip->direction_output = pxb_gpio_direction_output;
	chip->get = pxb_gpio_get;
	chip->get_multiple = pxb_gpio_get_multiple;
	chip->set = pxb_gpio_set;
	chip->set_multiple = pxb_gpio_set_multiple;
	return devm_gpiochip_add_data(dev, chip, card);
}

/* IIO D/A channels */

#define PXB_DA_CHANNEL(n) {						\
	.type = IIO_VOLTAGE,						\
	.indexed = 1,							\
	.output = 1,							\
	.channel = (n),							\
	.info_mask_separate = BIT(IIO_CHAN_INFO_RAW),			\
	.info_mask_shared_by_type = BIT(IIO_CHAN_INFO_SCALE),		\
}

static const struct iio_chan_spec pxb_da_channels[PXB_DA_CHANNELS] = {
	PXB_DA_CHANNEL(0), PXB_DA_CHANNEL(1), PXB_DA_CHANNEL(2),
	PXB_DA_CHANNEL(3), PXB_DA_CHANNEL(4), PXB_DA_CHANNEL(5),
};

static int pxb_da_read_raw(struct iio_dev *indio_dev, struct iio_chan_spec const *chan,
			   int *val, int *val2, long mask)
{
	struct pxb_card *card = iio_priv(indio_dev);
	unsigned long flags;

	switch (mask) {
	case IIO_CHAN_INFO_RAW:
		spin_lock_irqsave(&card->lock, flags);
		*val = card->da_code[chan->channel];
		spin_unlock_irqrestore(&card->lock, flags);
		return IIO_VAL_INT;
	case IIO_CHAN_INFO_SCALE:
		/* millivolts per code: code 4095 gives the full 5 V */
		*val = PXB_FULL_SCALE_MV;
		*val2 = PXB_DA_MAX;
		return IIO_VAL_FRACTIONAL;
	default:
		return -EINVAL;
	}
}

static int pxb_da_write_raw(struct iio_dev *indio_dev, struct iio_chan_spec const *chan,
			    int val, int val2, long mask)
{
	struct pxb_card *card = iio_priv(indio_dev);
	unsigned long flags;

	if (mask != IIO_CHAN_INFO_RAW)
		return -EINVAL;
	if (val < 0 || val > PXB_DA_MAX || val2 != 0)
		return -EINVAL;
	spin_lock_irqsave(&card->lock, flags);
	pxb_write_da(card, chan->channel, val);
	spin_unlock_irqrestore(&card->lock, flags);
	return 0;
}

static const struct iio_info pxb_da_info = {
	.read_raw = pxb_da_read_raw,
	.write_raw = pxb_da_write_raw,
};

/* The device node: offset k is port base + k, one byte per call. */

static struct pxb_card *pxb_card_of(struct file *file)
{
	return container_of(file->private_data, struct pxb_card, misc);
}

static ssize_t pxb_node_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct pxb_card *card = pxb_card_of(file);
	unsigned long flags;
	loff_t offset = *ppos;
	u8 value;

	if (count == 0)
		return 0;
	if (offset < 0 || offset >= PXB_PORTS)
		return 0;
	spin_lock_irqsave(&card->lock, flags);
	value = inb(card->base + offset);
	spin_unlock_irqrestore(&card->lock, flags);
	if (put_user(value, buf))
		return -EFAULT;
	*ppos = offset + 1;
	return 1;
}

static ssize_t pxb_node_write(struct file *file, const char __user *buf, size_t count,
			      loff_t *ppos)
{
	struct pxb_card *card = pxb_card_of(file);
	unsigned long flags;
	loff_t offset = *ppos;
	ssize_t result = 1;
	u8 value;

	if (count == 0)
		return 0;
	if (offset < 0 || offset >= PXB_PORTS)
		return -ENXIO;
	if (get_user(value, buf))
		return -EFAULT;
	spin_lock_irqsave(&card->lock, flags);
	if ((offset == PXB_DO_PORT0 || offset == PXB_DO_PORT1) && card->outputs_requested)
		result = -EBUSY;
	else
		pxb_write_port(card, offset, value);
	spin_unlock_irqrestore(&card->lock, flags);
	if (result > 0)
		*ppos = offset + 1;
	return result;
}

static loff_t pxb_node_llseek(struct file *file, loff_t offset, int whence)
{
	return fixed_size_llseek(file, offset, whence, PXB_PORTS);
}

static const struct file_operations pxb_node_fops = {
	.owner = THIS_MODULE,
	.read = pxb_node_read,
	.write = pxb_node_write,
	.llseek = pxb_node_llseek,
};

static ssize_t base_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct miscdevice *misc = dev_get_drvdata(dev);
	struct pxb_card *card = container_of(misc, struct pxb_card, misc);

	return sysfs_emit(buf, "0x%03x\n", card->base);
}
static DEVICE_ATTR_RO(base);

static struct attribute *pxb_node_attrs[] = {
	&dev_attr_base.attr,
	NULL,
};
ATTRIBUTE_GROUPS(pxb_node);

static void pxb_misc_remove(void *data)
{
	misc_deregister(data);
}

static int pxb_misc_add(struct device *dev, struct pxb_card *card)
{
	int err;

	card->misc.minor = MISC_DYNAMIC_MINOR;
	card->misc.name = card->misc_name;
	card->misc.fops = &pxb_node_fops;
	card->misc.parent = dev;
	card->misc.mode = 0660;
	card->misc.groups = pxb_node_groups;
	err = misc_register(&card->misc);
	if (err)
		return err;
	return devm_add_action_or_reset(dev, pxb_misc_remove, &card->misc);
}

/* The platform device of one card */

static int pxb_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	const unsigned int *base = dev_get_platdata(dev);
	struct iio_dev *indio_dev;
	struct pxb_card *card;
	int err;

	indio_dev = devm_iio_device_alloc(dev, sizeof(*card));
	if (!indio_dev)
		return -ENOMEM;
	card = iio_priv(indio_dev);
	card->index = pdev->id;
	card->base = *base;
	spin_lock_init(&card->lock);
	snprintf(card->misc_name, sizeof(card->misc_name), PXB_NAME "-%u", card->index);

	/* The region only: a failed probe must not release other claims. */
	if (!devm_request_region(dev, card->base, PXB_PORTS, card->misc_name)) {
		dev_err(dev, "I/O ports 0x%03x-0x%03x are in use (see /proc/ioports); card %u not set up\n",
			card->base, card->base + PXB_PORTS - 1, card->index);
		return -EBUSY;
	}

	err = pxb_gpio_add(dev, card);
	if (err)
		return dev_err_probe(dev, err, "cannot add the gpiochip\n");

	indio_dev->name = card->misc_name;
	indio_dev->info = &pxb_da_info;
	indio_dev->modes = INDIO_DIRECT_MODE;
	indio_dev->channels = pxb_da_channels;
	indio_dev->num_channels = ARRAY_SIZE(pxb_da_channels);
	err = devm_iio_device_register(dev, indio_dev);
	if (err)
		return dev_err_probe(dev, err, "cannot register the D/A channels\n");

	err = pxb_misc_add(dev, card);
	if (err)
		return dev_err_probe(dev, err, "cannot add /dev/%s\n", card->misc_name);

	platform_set_drvdata(pdev, card);
	dev_info(dev, "card %u at 0x%03x: /dev/%s, GPIO lines %s-*, IIO device %s\n",
		 card->index, card->base, card->misc_name, card->misc_name, dev_name(&indio_dev->dev));
	return 0;
}

static int pxb_platform_probe(struct platform_device *pdev)
{
	int err = pxb_probe(pdev);

	if (pdev->id >= 0 && pdev->id < PXB_MAX_CARDS)
		pxb_probe_error[pdev->id] = err;
	return err;
}

static struct platform_driver pxb_driver = {
	.probe = pxb_platform_probe,
	.driver = {
		.name = PXB_NAME,
		/* An open device node holds the module, not the card: no unbind. */
		.suppress_bind_attrs = true,
		.probe_type = PROBE_FORCE_SYNCHRONOUS,
	},
};

static bool pxb_valid_base(unsigned int base)
{
	return base >= PXB_LOWEST_BASE && base <= PXB_HIGHEST_BASE && base % PXB_PORTS == 0;
}

static void pxb_remove_devices(void)
{
	int i;

	for (i = PXB_MAX_CARDS - 1; i >= 0; i--) {
		platform_device_unregister(pxb_devices[i]);
		pxb_devices[i] = NULL;
	}
}

static int __init pxb_init(void)
{
	unsigned int cards = nr_io ? nr_io : 1;
	unsigned int i;
	int err;

	for (i = 0; i < cards; i++) {
		if (!pxb_valid_base(io[i])) {
			pr_err("io=0x%x (card %u): SW1 sets a multiple of 0x10 from 0x200 to 0x3f0\n",
			       io[i], i);
			return -EINVAL;
		}
	}

	err = platform_driver_register(&pxb_driver);
	if (err)
		return err;
	for (i = 0; i < cards; i++) {
		struct platform_device *pdev;

		pxb_probe_error[i] = -ENODEV;
		pdev = platform_device_register_data(NULL, PXB_NAME, i, &io[i], sizeof(io[i]));
		if (IS_ERR(pdev)) {
			err = PTR_ERR(pdev);
			goto undo;
		}
		pxb_devices[i] = pdev;
		if (!platform_get_drvdata(pdev)) {
			err = pxb_probe_error[i];
			goto undo;
		}
	}
	return 0;

undo:
	pxb_remove_devices();
	platform_driver_unregister(&pxb_driver);
	return err;
}
module_init(pxb_init);

/* Leaves the card's outputs as they are. */
static void __exit pxb_exit(void)
{
	pxb_remove_devices();
	platform_driver_unregister(&pxb_driver);
}
module_exit(pxb_exit);

MODULE_DESCRIPTION("PXB-7342 ISA I/O card: GPIO lines, IIO D/A channels and a port device");
MODULE_LICENSE("Dual MIT/GPL");
